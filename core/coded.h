#pragma once
// How qmr says no: a refusal is one sentence for a person plus a fixed code and named
// parameters for a program. Also the two text helpers every hand-written JSON answer
// and message uses.
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qmr {

using Params = std::map<std::string, std::string>;

struct RefusalCode {
  std::string code;
  Params params;
};

struct Refusal {
  std::string text;  // the whole line, by convention beginning "qmr: "
  std::string code;
  Params params;
};

RefusalCode refusal_param(RefusalCode c, std::string_view key, std::string_view value);
RefusalCode refusal_param_string(RefusalCode c, std::string_view key, std::string value);
Refusal refusal_params(std::string text, std::string_view code,
                       const std::vector<std::pair<std::string_view, std::string_view>>& params);
Refusal make_refusal(std::string text, std::string_view code, Params params = {});

std::string params_json(const Params& params);
std::string refusal_json(const Refusal& r);

// The process-wide switch; written once by the dispatcher before any command runs.
void set_refusals_as_json(bool on);
bool refusals_as_json();

// Writes the refusal (its JSON under the switch, else its text) and a line feed to
// standard error.
void print_refusal(const Refusal& r);

// The text escaped for use between the quotation marks of a JSON string.
std::string json_quote(std::string_view text);
// The value between single quotes, escaped and cut to `limit` characters with "…".
std::string quote_value(std::string_view value, std::size_t limit = 40);

}  // namespace qmr
