#pragma once
// A small HTML template language for the interface's pages, in the style of
// Go templates: {{pipeline}} actions with function calls on literal
// arguments, pipelines joined by "|", parenthesised sub-pipelines, {{if}}
// {{else if}} {{else}} {{end}}, {{range}} {{else}} {{end}}, comments
// {{/* */}} and the trim markers {{- and -}}. The page data is always the
// empty map. Every value an action prints is HTML-escaped unless a function
// returned it as HTML.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tansel::web {

struct Value {
  enum class Kind { Nil, Bool, Int, String, List, Time, Html, Map };
  Kind kind = Kind::Nil;
  bool b = false;
  std::int64_t i = 0;
  std::string s;  // String and Html
  std::vector<Value> list;
  std::chrono::system_clock::time_point t{};

  static Value Nil() { return {}; }
  static Value Bool(bool v) { Value x; x.kind = Kind::Bool; x.b = v; return x; }
  static Value Int(std::int64_t v) { Value x; x.kind = Kind::Int; x.i = v; return x; }
  static Value String(std::string v) { Value x; x.kind = Kind::String; x.s = std::move(v); return x; }
  static Value Html(std::string v) { Value x; x.kind = Kind::Html; x.s = std::move(v); return x; }
  static Value EmptyMap() { Value x; x.kind = Kind::Map; return x; }
};

// A template function: returns its value, or sets `error` (the rendering then fails).
using TemplateFunc = std::function<Value(const std::vector<Value>& args, std::string& error)>;
using FuncMap = std::map<std::string, TemplateFunc, std::less<>>;

// The 13 functions every page may call.
FuncMap MapFuncs();

// Escapes & < > " ' for HTML text and attribute values.
std::string HtmlEscape(std::string_view s);

// The pagination bar of a list page; "{}" in `url` stands for the page number.
std::string Page(std::int64_t page, std::int64_t total, std::string_view url);

// Upper and lower case of UTF-8 text for all of Unicode, not just ASCII.
std::string StringUpper(std::string_view s);
std::string StringLowwer(std::string_view s);

class Template {
 public:
  // Parses `text`; nullopt with `error` set when it is malformed or calls a
  // function that `funcs` does not hold.
  static std::optional<Template> Parse(std::string_view text, FuncMap funcs, std::string& error);

  // Renders with the empty data map; false with `error` set when a function
  // fails or gets arguments of the wrong kind.
  bool Execute(std::string& out, std::string& error) const;

  struct Node;

 private:
  std::shared_ptr<const std::vector<Node>> root_;
  std::shared_ptr<const FuncMap> funcs_;
};

}  // namespace tansel::web
