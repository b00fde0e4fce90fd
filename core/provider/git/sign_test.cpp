/*
 * Checks the signing code from the bare Ed25519 operations up to the key kept per computer. The
 * Sign tests pin a published vector, the strictness of verification, and the round trip in which
 * sign_event signs an event's line, a "sig" member is added to it, and signed_payload cuts it out
 * to recover the same bytes. The MachineSigningKey tests run the real ToolKeychain over a scripted
 * runner, with FakeSecretTool holding the entries in memory, so no real keychain is touched.
 */
#include "core/provider/git/sign.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/runners.h"

namespace qmr {
namespace {

using testing::RunCall;
using testing::ScriptedRunner;

// Turns a hex literal into bytes. A malformed literal fails the expectation but does not end the
// test, so the zero-filled fallback is there to avoid reading an empty optional.
template <std::size_t N>
std::array<unsigned char, N> bytes_of(std::string_view hex) {
  auto b = parse_hex<N>(hex);
  EXPECT_TRUE(b.has_value()) << hex;
  return b.value_or(std::array<unsigned char, N>{});
}

// Ed25519 signatures are deterministic: the same seed and message give the same 64 bytes each
// time, so the whole signature can be compared with the published one.
TEST(Sign, KnownAnswerOfTheEd25519Definition) {
  // The first test vector of RFC 8032: the empty message.
  auto key = SigningKey::from_seed(
      bytes_of<32>("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"));
  EXPECT_EQ(hex_lower(key.public_key()),
            "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  Signature sig = key.sign("");
  EXPECT_EQ(hex_lower(sig),
            "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bac"
            "c61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
  EXPECT_TRUE(ed25519_verify(sig, "", key.public_key()));
  // The same signature over a one-byte message has to fail, which shows that the message really
  // enters the check.
  EXPECT_FALSE(ed25519_verify(sig, "x", key.public_key()));
}

TEST(Sign, VerificationIsStrict) {
  auto key = SigningKey::from_seed(bytes_of<32>(std::string(64, '7')));
  Signature good = key.sign("payload");
  ASSERT_TRUE(ed25519_verify(good, "payload", key.public_key()));

  // S + L is the same scalar modulo the group order; a lax verifier reduces it and accepts.
  static const unsigned char kOrder[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58,
                                           0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
                                           0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                           0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
  // S is the second half of the signature, stored with its lowest byte first, so the addition runs
  // upward from byte 32 and carries into the next byte. For example 0x20 + 0xed = 0x10d stores
  // 0x0d and carries 1. A valid S is below the order, which is just over 2^252, so the sum fits in
  // the 32 bytes and no carry is lost at the end.
  Signature high = good;
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    unsigned sum = high[32 + i] + kOrder[i] + carry;
    high[32 + i] = static_cast<unsigned char>(sum);
    carry = sum >> 8;
  }
  EXPECT_FALSE(ed25519_verify(high, "payload", key.public_key()));

  // Under the neutral point as public key, R = [s]B and S = s satisfy the equation for any
  // message; only the small-order check refuses it.
  PublicKey neutral{};
  // The neutral point is encoded as y = 1 with the lowest byte first, so one leading 1 and 31 zero
  // bytes.
  neutral[0] = 1;
  unsigned char s[32] = {9};
  Signature forged{};
  // The check compares [S]B with R + [k]A. With A neutral, [k]A is neutral for every k, so the
  // message drops out and R = [9]B with S = 9 fits. The variant without clamping is needed because
  // clamping would change the scalar 9, and R would no longer match S.
  ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(forged.data(), s), 0);
  std::copy(std::begin(s), std::end(s), forged.begin() + 32);
  EXPECT_FALSE(ed25519_verify(forged, "anything", neutral));
}

// The findings text holds quotes and a line break, so the signature is made over escaped JSON and
// a mismatch in escaping between signer and verifier would show.
Event verdict_event() {
  return new_event("abcdefgh", EventKind::Id::VerdictRecorded, "m1-reviewer-p4h2vz6r", 7,
                   "2024-05-01T10:00:00Z", "t1",
                   {{"verdict", json::make_string("approved")},
                    {"commit", json::make_string("0123abcd")},
                    {"request", json::make_string("r1")},
                    {"findings", json::make_string("looks \"fine\"\n")}});
}

// The stored line as the appender writes it: the line without "sig", then "sig" last.
std::string stored_line(const Event& e, const std::string& sig) {
  // Needs an event that event_line accepts, and a line that ends in its closing brace. That brace
  // is dropped and written again after the new member: {"a":1} with ff becomes {"a":1,"sig":"ff"}.
  std::string line = *event_line(e);
  line.pop_back();
  return line + ",\"sig\":\"" + sig + "\"}";
}

TEST(Sign, SignedVerdictVerifiesOverItsStoredLine) {
  auto key = SigningKey::from_seed(bytes_of<32>(std::string(64, 'a')));
  Event e = verdict_event();
  auto sig = sign_event(e, key);
  ASSERT_TRUE(sig.ok());
  // 64 signature bytes at two digits each.
  ASSERT_EQ(sig->size(), 128u);
  EXPECT_EQ(sig->find_first_not_of("0123456789abcdef"), std::string::npos);

  // Signing ignores a "sig" already in the body: the payload is always the line without it.
  Event with_sig = e;
  with_sig.body["sig"] = json::make_string(*sig);
  EXPECT_EQ(*sign_event(with_sig, key), *sig);

  std::string line = stored_line(e, *sig);
  // This equality is what makes verification possible: the verifier has only the stored line, and
  // the bytes left after the cut must be the ones that were signed.
  EXPECT_EQ(signed_payload(line), *event_line(e));
  EXPECT_TRUE(ed25519_verify(*parse_hex<64>(*sig), signed_payload(line), key.public_key()));

  Event reserved = e;
  // "counter" is reserved, so a body that brings its own is an error and no signature is made.
  reserved.body["counter"] = json::make_string("1");
  EXPECT_EQ(sign_event(reserved, key).error(), LogError::reserved_field("counter"));
}

TEST(Sign, SignedPayloadCutsOnlyTopLevelSigMembers) {
  struct Case {
    std::string line;
    std::string payload;
  };
  // One comma goes with each cut member, whether it stood first, in the middle or last, so the
  // rest stays valid JSON: {"sig":"ff","a":1} gives {"a":1}, with no comma left in front. Braces
  // and brackets inside strings must not count as structure, as in {"b":"}"}. The last rows fail
  // to scan at different points, some only after a "sig" was seen, and still no part of them may
  // be cut.
  const Case cases[] = {
      {R"({"a":1,"sig":"ff"})", R"({"a":1})"},
      {R"({"sig":"ff","a":1})", R"({"a":1})"},
      {R"({"sig":"ff"})", R"({})"},
      {R"({"a":1,"sig":"ff","b":2,"sig":"ee"})", R"({"a":1,"b":2})"},
      {R"({"a":1,"sig":"ff","sig":"ee","b":2})", R"({"a":1,"b":2})"},
      {R"({"sig":1,"sig":[2],"a":{"b":"}"}})", R"({"a":{"b":"}"}})"},
      // white space outside the cut stays byte for byte
      {" {\"a\" : [1, {\"x\":\"]\"}] ,\t\"sig\" : \"ff\" }\n", " {\"a\" : [1, {\"x\":\"]\"}] }\n"},
      // a nested "sig" and an escaped spelling are not the member "sig"
      {R"({"a":{"sig":"ff"},"s\u0069g":"x"})", R"({"a":{"sig":"ff"},"s\u0069g":"x"})"},
      {R"({"a":"x\"sig\"","sig":true})", R"({"a":"x\"sig\""})"},
      {R"({"a":1})", R"({"a":1})"},
      {R"({})", R"({})"},
      // not one whole object: given back unchanged
      {R"([{"sig":1}])", R"([{"sig":1}])"},
      {R"({"a":1,"sig":"ff")", R"({"a":1,"sig":"ff")"},
      {R"({"a":1,"sig":"ff"} x)", R"({"a":1,"sig":"ff"} x)"},
      {R"({"a":[1},"sig":2})", R"({"a":[1},"sig":2})"},
      {R"({"a":,"sig":2})", R"({"a":,"sig":2})"},
      {"{\"\xff\":1,\"sig\":2}", "{\"\xff\":1,\"sig\":2}"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(signed_payload(c.line), c.payload) << c.line;
}

// The role is the piece between the dashes of a well-formed id. An id with no such pieces or with
// a capital letter gets no role, but the id itself is kept unchanged in each case.
TEST(Sign, ActorWithRole) {
  EXPECT_EQ(actor_with_role("m1-reviewer-abc"), (Actor{"m1-reviewer-abc", "reviewer"}));
  EXPECT_EQ(actor_with_role("alice"), (Actor{"alice", std::nullopt}));
  EXPECT_EQ(actor_with_role("M1-reviewer-abc"), (Actor{"M1-reviewer-abc", std::nullopt}));
}

// The keychain as secret-tool keeps it, in memory; /usr/bin/security is not installed.
struct FakeSecretTool {
  // Service and account to the stored text. Tests fill it beforehand to stand for an existing
  // entry and read it afterwards to see what was kept.
  std::map<std::pair<std::string, std::string>, std::string> entries;
  // Any value but 0 makes each store fail with that exit code while lookups go on working.
  int exit_code_of_store = 0;

  // The returned function holds a pointer to this object, so the tool must outlive the runner that
  // uses it. In exchange, changes made to the entries or the exit code later on are seen by the
  // next call.
  ScriptedRunner::Script script() {
    return [this](const RunCall& call) -> Result<RawOutput, RunError> {
      if (call.program != kSecretTool) {
        return err(RunError{RunError::Kind::NotFound, call.program, {}});
      }
      const Args& a = call.args;
      // A lookup has the service at index 2 and the account at index 4. A store has one more
      // argument ahead of them, which moves the two to 3 and 5.
      if (a.size() == 5 && a[0] == "lookup") {
        auto it = entries.find({a[2], a[4]});
        // Exit code 1 with no output stands for "no such entry". The caller must tell this from a
        // failure, because only a missing entry may lead to a new key.
        if (it == entries.end()) return RawOutput{"", "", 1};
        return RawOutput{it->second, "", 0};
      }
      if (a.size() == 6 && a[0] == "store") {
        if (exit_code_of_store != 0)
          return RawOutput{"", "secret-tool: locked", exit_code_of_store};
        // The secret is taken from the standard input of the call, not from its arguments.
        entries[{a[3], a[5]}] = call.input.value_or("");
        return RawOutput{"", "", 0};
      }
      // A call of any other shape gets its own exit code and message, so a changed command line
      // shows up as an error and is not mistaken for a missing entry.
      return RawOutput{"", "unexpected call", 2};
    };
  }
};

// Written out here instead of using the header's constants: if those changed, keys already stored
// would no longer be found, and the lookups by this pair would fail.
const std::pair<std::string, std::string> kEntry{"quillmere-signing-key", "qmr"};

TEST(MachineSigningKey, MadeOnceThenReusedAndNeverOnACommandLine) {
  FakeSecretTool tool;
  ScriptedRunner runner(tool.script());
  ToolKeychain keychain(runner);

  auto first = machine_signing_key(keychain);
  ASSERT_TRUE(first.ok()) << log_error_text(first.error());
  ASSERT_EQ(tool.entries.size(), 1u);
  const std::string seed = tool.entries.at(kEntry);
  EXPECT_EQ(seed.size(), 64u);
  EXPECT_EQ(seed.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The pair rebuilt from the stored seed must match the pair that was handed out, so the key in
  // use is the one that was saved.
  EXPECT_EQ(hex_lower(first->public_key()),
            hex_lower(SigningKey::from_seed(*parse_hex<32>(seed)).public_key()));

  auto second = machine_signing_key(keychain);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->public_key(), first->public_key());
  EXPECT_EQ(tool.entries.at(kEntry), seed);

  // Goes through the recorded calls of both requests. The seed may be in no argument, since other
  // processes on the computer can often read command lines, and just one store may have happened,
  // the one that saved the new key.
  std::size_t stores = 0;
  for (const RunCall& call : runner.calls()) {
    for (const std::string& arg : call.args) EXPECT_EQ(arg.find(seed), std::string::npos);
    if (!call.args.empty() && call.args[0] == "store") ++stores;
  }
  EXPECT_EQ(stores, 1u);
}

TEST(MachineSigningKey, StoredValues) {
  const std::string seed(64, 'c');
  const std::string public_key =
      hex_lower(SigningKey::from_seed(*parse_hex<32>(seed)).public_key());
  // The full text is compared, so a change to the wording, the service name or the account name in
  // the message has to be made here as well.
  const std::string not_a_key =
      "the signing key: what is stored at quillmere-signing-key/qmr is not a 32-byte key, and "
      "qmr will not replace it. If the real key cannot be restored from a backup, remove that "
      "entry (macOS: 'security delete-generic-password -s quillmere-signing-key -a qmr'; Linux: "
      "'secret-tool clear service quillmere-signing-key account qmr') and the next time qmr "
      "needs the key it stores a fresh one; what this computer already signed still checks "
      "out. The key is one per computer, so in every project on this computer a member that "
      "records verdicts (the reviewer) stays bound to the old key, and its new verdicts are "
      "refused as unsigned until it goes on under a new id: first let it finish or release the "
      "tasks it holds, then delete its 'qmr-actor-<role>' file in the directory 'git rev-parse "
      "--absolute-git-dir' names in its worktree. A person that records verdicts is bound to "
      "the old key the same way, but keeps no such file: it goes on under a new id only by "
      "recording its next verdict under a name (QMR_ACTOR) that has not signed here before. "
      "Claims the old id still holds stay held until they pass the claim timeout and are taken "
      "over, or a person releases them. A member that records no verdicts keeps its id and "
      "loses nothing";
  struct Case {
    std::string stored;
    std::string outcome;  // the public key, or the error text
  };
  // Capital digits and surrounding white space still read as the same key. One digit too few, one
  // too many, a letter that is not a hex digit, or a byte that is not UTF-8 makes the value no key
  // at all.
  const Case cases[] = {
      {seed, public_key},
      {std::string(64, 'C'), public_key},
      {"  " + seed + "\t\n", public_key},
      {std::string(63, 'c'), not_a_key},
      {std::string(65, 'c'), not_a_key},
      {std::string(63, 'c') + "g", not_a_key},
      {"\xff" + seed, not_a_key},
  };
  for (const Case& c : cases) {
    FakeSecretTool tool;
    tool.entries[kEntry] = c.stored;
    ScriptedRunner runner(tool.script());
    ToolKeychain keychain(runner);
    auto key = machine_signing_key(keychain);
    // Success and failure are both turned into text, so one comparison covers either outcome of a
    // row.
    EXPECT_EQ(key.ok() ? hex_lower(key->public_key()) : log_error_text(key.error()), c.outcome)
        << c.stored;
    EXPECT_EQ(tool.entries.at(kEntry), c.stored) << "a stored value is never replaced";
  }
}

TEST(MachineSigningKey, KeychainFailures) {
  FakeSecretTool tool;
  // The lookup finds nothing and a key is made, but it cannot be saved. The result has to be the
  // error and not the unsaved key: nobody could sign with that key again after this run.
  tool.exit_code_of_store = 1;
  ScriptedRunner runner(tool.script());
  ToolKeychain keychain(runner);
  auto key = machine_signing_key(keychain);
  ASSERT_FALSE(key.ok());
  EXPECT_EQ(log_error_text(key.error()), "the signing key: secret-tool: locked");

  // Here no program can be started, so there is no keychain tool to ask. That must not be taken
  // for an empty keychain.
  ScriptedRunner none([](const RunCall& call) -> Result<RawOutput, RunError> {
    return err(RunError{RunError::Kind::NotFound, call.program, {}});
  });
  ToolKeychain missing(none);
  EXPECT_EQ(machine_signing_key(missing).error(),
            LogError::signing_key(KeychainError::no_tool().text()));
}

}  // namespace
}  // namespace qmr
