// Build step: compresses every file of the built web UI with Brotli and writes them as one
// C++ source that defines the app's asset table.
//   embed_assets <built site folder> <output .cpp>
// The output is rewritten only when it changes, so an unchanged site compiles nothing.
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// An empty file succeeds with an empty `out`; false means the file could not be opened or the
// stream went bad while reading. For a site file main treats false as fatal, but for the earlier
// output it only means that the output has to be written.
bool read_file(const fs::path& p, std::string& out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), {});
  return !in.bad();
}

bool compress(const std::string& in, bool text, std::string& out) {
  // `size` goes in as the buffer's capacity and comes back as the number of bytes written, so the
  // buffer is first made as large as the worst case and cut to the real length at the end.
  size_t size = BrotliEncoderMaxCompressedSize(in.size());
  if (size == 0) size = in.size() + 1024;
  out.resize(size);
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW,
                             text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC, in.size(),
                             reinterpret_cast<const uint8_t*>(in.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    return false;
  }
  out.resize(size);
  return true;
}

// Only picks the encoder's mode: both modes unpack to the same bytes, so a text file with an
// unlisted or upper-case ending merely packs a little worse.
bool is_text(const std::string& name) {
  for (const char* ext : {".html", ".js", ".css", ".json", ".svg", ".txt"}) {
    std::string e(ext);
    if (name.size() >= e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0) return true;
  }
  return false;
}

// A site path as a C++ string literal: printable ASCII only, quotes and backslashes escaped.
bool literal(const std::string& s, std::string& out) {
  out = "\"";
  // Read as unsigned so that bytes from 0x80 up, as in UTF-8 names, fail the range test instead of
  // turning negative.
  for (unsigned char c : s) {
    if (c < 0x20 || c >= 0x7f) return false;
    if (c == '"' || c == '\\') out += '\\';
    out += static_cast<char>(c);
  }
  out += '"';
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: embed_assets <site folder> <output.cpp>\n");
    return 2;
  }
  const fs::path root = argv[1];
  std::error_code ec;
  if (!fs::is_directory(root, ec)) {
    std::fprintf(stderr, "embed_assets: %s is not a folder\n", argv[1]);
    return 1;
  }
  std::vector<fs::path> files;
  // Errors land in `ec` instead of being thrown; one that ends the walk early is told apart from a
  // normal end by the check after the loop.
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file()) files.push_back(it->path());
  }
  if (ec) {
    std::fprintf(stderr, "embed_assets: cannot read %s: %s\n", argv[1], ec.message().c_str());
    return 1;
  }
  // The walk gives files in no fixed order. Sorting keeps the array numbers, and so the whole
  // text, the same for the same site, which the comparison with the old output needs.
  std::sort(files.begin(), files.end());
  if (!fs::exists(root / "index.html")) {
    std::fprintf(stderr, "embed_assets: %s has no index.html\n", argv[1]);
    return 1;
  }

  std::ostringstream src;
  std::ostringstream table;
  src << "// Made by embed_assets from the built web UI; not edited by hand.\n"
         "#include \"app/core/desktop/assets.h\"\n\nnamespace qmr::app {\nnamespace {\n";
  size_t plain_total = 0, packed_total = 0;
  // File number i becomes the array a<i> in `src` and a row in `table`; the rows are appended
  // after all the arrays because they name them.
  for (size_t i = 0; i < files.size(); ++i) {
    std::string body, packed, key;
    std::string rel = "/" + fs::relative(files[i], root).generic_string();
    if (!read_file(files[i], body)) {
      std::fprintf(stderr, "embed_assets: cannot read %s\n", files[i].c_str());
      return 1;
    }
    if (!literal(rel, key)) {
      std::fprintf(stderr, "embed_assets: file name not plain ASCII: %s\n", rel.c_str());
      return 1;
    }
    if (!compress(body, is_text(rel), packed)) {
      std::fprintf(stderr, "embed_assets: cannot compress %s\n", rel.c_str());
      return 1;
    }
    plain_total += body.size();
    packed_total += packed.size();
    // Even an empty file packs to at least one byte, so the array never has zero elements.
    src << "const std::uint8_t a" << i << "[] = {";
    for (size_t j = 0; j < packed.size(); ++j) {
      if (j % 24 == 0) src << "\n";
      src << static_cast<unsigned>(static_cast<unsigned char>(packed[j])) << ",";
    }
    src << "\n};\n";
    table << "    {" << key << ", a" << i << ", sizeof a" << i << "},\n";
  }
  src << "const AssetEntry entries[] = {\n" << table.str() << "};\n}  // namespace\n\n"
      << "const AssetTable& embedded_assets() {\n  static const AssetTable table{entries};\n"
         "  return table;\n}\n\n}  // namespace qmr::app\n";

  const fs::path out_path = argv[2];
  std::string old;
  const std::string text = src.str();
  if (!read_file(out_path, old) || old != text) {
    // Written beside the target and then renamed over it, so a failed write leaves the old output
    // as it was. The inner block closes the stream before the rename.
    const fs::path tmp = out_path.string() + ".tmp";
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out << text;
      if (!out.flush()) {
        std::fprintf(stderr, "embed_assets: cannot write %s\n", tmp.c_str());
        return 1;
      }
    }
    fs::rename(tmp, out_path, ec);
    if (ec) {
      std::fprintf(stderr, "embed_assets: cannot write %s: %s\n", argv[2], ec.message().c_str());
      return 1;
    }
  }
  // The compressed total, for the size benchmark.
  std::ofstream(out_path.string() + ".size") << packed_total << "\n";
  std::printf("embed_assets: %zu files, %zu bytes, %zu bytes compressed\n", files.size(), plain_total,
              packed_total);
  return 0;
}
