/*
 * Parses and runs a small template language written in {{ }} actions. A Lexer splits the source
 * into plain text and the tokens of each action, and it also handles the "{{-" and "-}}" trim
 * markers and comments. A Parser turns these into a tree of Text, Action, If and Range nodes,
 * whose pipelines are commands made of operands; function names are checked against the FuncMap at
 * this stage. An Executor walks the tree with the dot set to an empty map, HTML-escaping each
 * action's text unless the value has kind Html. Template::Parse adds the language functions to the
 * caller's map, and MapFuncs supplies the page functions.
 */
#include "web/template.hpp"

#include <algorithm>

#include "platform/text_case.hpp"
#include "util/helpers.hpp"

namespace tansel::web {

// ---- Parse tree ------------------------------------------------------------

namespace {

// Declared ahead because Arg holds a Pipeline, which is a vector of Command, and Command holds
// Args.
struct Command;
using Pipeline = std::vector<Command>;

// One operand. Literal uses `literal`, Field and Func use `name`, and Sub holds a parenthesized
// pipeline behind a shared_ptr, so an Arg copies cheaply even though Command is incomplete at this
// point.
struct Arg {
  enum class Kind { Literal, Dot, Field, Func, Sub };
  Kind kind = Kind::Literal;
  Value literal;
  std::string name;  // function or field name
  std::shared_ptr<Pipeline> sub;
};

struct Command {
  std::vector<Arg> args;
};

}  // namespace

// `body` is the branch taken when an if is true, or the part run for each element of a range, and
// `elseBody` is the else branch. An {{else if}} chain is stored as a single nested If node in
// elseBody.
struct Template::Node {
  enum class Kind { Text, Action, If, Range };
  Kind kind = Kind::Text;
  std::string text;
  Pipeline pipe;
  std::vector<Node> body;
  std::vector<Node> elseBody;
};

namespace {

using Node = Template::Node;

// ---- Lexing ----------------------------------------------------------------

struct Token {
  enum class Kind { Ident, Field, Dot, String, Number, Pipe, Open, Close };
  Kind kind;
  std::string text;
  // Set only for Number tokens; all other kinds carry just their text.
  std::int64_t number = 0;
};

// One piece of the source: plain text, or the tokens of one action.
struct Item {
  // When `action` is true, only `tokens` is used; otherwise only `text`.
  bool action = false;
  std::string text;
  std::vector<Token> tokens;
};

// Only these four count as white space for trimming and between tokens; vertical tab and form feed
// do not.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsIdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }

// Encodes a code point as UTF-8 with no range or surrogate check, so 0xE9 becomes C3 A9.
void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class Lexer {
 public:
  explicit Lexer(std::string_view src) : src_(src) {}

  bool Run(std::vector<Item>& items, std::string& error) {
    size_t pos = 0;
    bool trimNext = false;
    // Using <= lets one more pass pick up the text after the last action; that pass finds no "{{"
    // and returns.
    while (pos <= src_.size()) {
      const size_t open = src_.find("{{", pos);
      std::string text(src_.substr(pos, open == std::string_view::npos ? std::string_view::npos : open - pos));
      // The "-}}" of the previous action strips the leading white space of this text, so "{{x
      // -}}\n  a" leaves just "a".
      if (trimNext) {
        size_t k = 0;
        while (k < text.size() && IsSpace(text[k])) ++k;
        text.erase(0, k);
      }
      if (open == std::string_view::npos) {
        if (!text.empty()) items.push_back({false, std::move(text), {}});
        return true;
      }
      size_t at = open + 2;
      // "{{- " trims the white space before the action.
      if (at + 1 < src_.size() && src_[at] == '-' && IsSpace(src_[at + 1])) {
        while (!text.empty() && IsSpace(text.back())) text.pop_back();
        at += 2;
      }
      if (!text.empty()) items.push_back({false, std::move(text), {}});
      while (at < src_.size() && IsSpace(src_[at])) ++at;
      if (src_.compare(at, 2, "/*") == 0) {
        const size_t end = src_.find("*/", at + 2);
        if (end == std::string_view::npos) return Fail(error, "unclosed comment");
        at = end + 2;
        while (at < src_.size() && IsSpace(src_[at])) ++at;
        trimNext = false;
        if (src_.compare(at, 3, "-}}") == 0) {
          trimNext = true;
          at += 3;
        } else if (src_.compare(at, 2, "}}") == 0) {
          at += 2;
        } else {
          return Fail(error, "comment ends before closing delimiter");
        }
        pos = at;
        continue;
      }
      Item item;
      item.action = true;
      // LexAction moves `at` past the closing delimiter and sets trimNext for the text that
      // follows.
      if (!LexAction(at, item.tokens, trimNext, error)) return false;
      items.push_back(std::move(item));
      pos = at;
    }
    return true;
  }

 private:
  static bool Fail(std::string& error, std::string message) {
    error = std::move(message);
    return false;
  }

  bool LexAction(size_t& at, std::vector<Token>& tokens, bool& trimNext, std::string& error) {
    trimNext = false;
    for (;;) {
      while (at < src_.size() && IsSpace(src_[at])) {
        // " -}}" trims the white space after the action.
        if (src_.compare(at + 1, 3, "-}}") == 0) {
          at += 4;
          trimNext = true;
          return true;
        }
        ++at;
      }
      if (at >= src_.size()) return Fail(error, "unclosed action");
      if (src_.compare(at, 2, "}}") == 0) {
        at += 2;
        return true;
      }
      const char c = src_[at];
      if (c == '|') {
        tokens.push_back({Token::Kind::Pipe, "|"});
        ++at;
      } else if (c == '(') {
        tokens.push_back({Token::Kind::Open, "("});
        ++at;
      } else if (c == ')') {
        tokens.push_back({Token::Kind::Close, ")"});
        ++at;
      } else if (c == '"') {
        std::string s;
        if (!LexQuoted(at, s, error)) return false;
        tokens.push_back({Token::Kind::String, std::move(s)});
      } else if (c == '`') {
        const size_t end = src_.find('`', at + 1);
        if (end == std::string_view::npos) return Fail(error, "unterminated raw quoted string");
        tokens.push_back({Token::Kind::String, std::string(src_.substr(at + 1, end - at - 1))});
        at = end + 1;
      } else if ((c >= '0' && c <= '9') || ((c == '-' || c == '+') && at + 1 < src_.size() &&
                                             src_[at + 1] >= '0' && src_[at + 1] <= '9')) {
        size_t end = at + 1;
        while (end < src_.size() && (IsIdentChar(src_[end]))) ++end;
        const std::string text(src_.substr(at, end - at));
        const std::int64_t v = util::StoI(text);
        // StoI returning 0 is taken as a failure unless the text holds only signs and zeros, so
        // "-0" and "00" are accepted as 0.
        if (v == 0 && text.find_first_not_of("+-0") != std::string::npos)
          return Fail(error, "bad number syntax: " + text);
        tokens.push_back({Token::Kind::Number, text, v});
        at = end;
      } else if (c == '.') {
        size_t end = at + 1;
        while (end < src_.size() && IsIdentChar(src_[end])) ++end;
        if (end == at + 1) {
          tokens.push_back({Token::Kind::Dot, "."});
        } else {
          tokens.push_back({Token::Kind::Field, std::string(src_.substr(at + 1, end - at - 1))});
        }
        at = end;
      } else if (IsIdentStart(c)) {
        size_t end = at + 1;
        while (end < src_.size() && IsIdentChar(src_[end])) ++end;
        tokens.push_back({Token::Kind::Ident, std::string(src_.substr(at, end - at))});
        at = end;
      } else {
        return Fail(error, std::string("unexpected character in action: ") + c);
      }
    }
  }

  bool LexQuoted(size_t& at, std::string& out, std::string& error) {
    ++at;
    while (at < src_.size() && src_[at] != '"') {
      char c = src_[at];
      if (c == '\n') return Fail(error, "unterminated quoted string");
      if (c != '\\') {
        out += c;
        ++at;
        continue;
      }
      // A backslash at the very end leaves the loop, and the check after the loop reports the
      // string as unterminated.
      if (++at >= src_.size()) break;
      c = src_[at++];
      switch (c) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '\'': out += '\''; break;
        case 'x':
        case 'u': {
          const size_t n = c == 'x' ? 2 : 4;
          std::uint32_t cp = 0;
          for (size_t k = 0; k < n; ++k) {
            const int d = at < src_.size() ? HexDigit(src_[at]) : -1;
            if (d < 0) return Fail(error, "bad escape in quoted string");
            cp = cp * 16 + static_cast<std::uint32_t>(d);
            ++at;
          }
          if (c == 'x') out += static_cast<char>(cp);
          else AppendUtf8(out, cp);
          break;
        }
        default:
          return Fail(error, std::string("unknown escape sequence: \\") + c);
      }
    }
    if (at >= src_.size()) return Fail(error, "unterminated quoted string");
    ++at;
    return true;
  }

  std::string_view src_;
};

// ---- Parsing ---------------------------------------------------------------

class Parser {
 public:
  // Only a reference to the function map is kept, so the map must outlive the parser; Parse keeps
  // it alive for the whole parse.
  Parser(std::vector<Item> items, const FuncMap& funcs) : items_(std::move(items)), funcs_(funcs) {}

  bool Run(std::vector<Node>& root, std::string& error) {
    std::string end;
    // The top-level list has to end at the end of the source. A stray {{end}} or {{else}} comes
    // back as a non-empty `end` and is reported here.
    if (!ParseList(root, end, error)) return false;
    if (!end.empty()) return Fail(error, "unexpected {{" + end + "}}");
    return true;
  }

 private:
  static bool Fail(std::string& error, std::string message) {
    error = std::move(message);
    return false;
  }

  // Parses nodes up to {{else}}, {{else if ...}} or {{end}}; `stop` tells which
  // ("else", "else if", "end", or "" at the end of the source).
  bool ParseList(std::vector<Node>& out, std::string& stop, std::string& error) {
    // next_ is one position shared by all recursive ParseList calls, so each item is used exactly
    // once, in source order; text items are moved out.
    while (next_ < items_.size()) {
      Item& item = items_[next_++];
      if (!item.action) {
        out.push_back({Node::Kind::Text, std::move(item.text), {}, {}, {}});
        continue;
      }
      const auto& toks = item.tokens;
      if (toks.empty()) return Fail(error, "missing value for command");
      // A keyword counts only as an identifier token, so {{"end"}} is an ordinary action that
      // prints "end".
      const std::string first = toks[0].kind == Token::Kind::Ident ? toks[0].text : std::string();
      if (first == "end") {
        if (toks.size() != 1) return Fail(error, "unexpected tokens in end");
        stop = "end";
        return true;
      }
      if (first == "else") {
        if (toks.size() == 1) {
          stop = "else";
          return true;
        }
        if (toks[1].kind == Token::Kind::Ident && toks[1].text == "if") {
          stop = "else if";
          // The condition tokens after "else if" are kept for ParseControl one level up, which
          // parses them as the nested If's pipeline.
          elseIfTokens_.assign(toks.begin() + 2, toks.end());
          return true;
        }
        return Fail(error, "unexpected tokens in else");
      }
      if (first == "if" || first == "range") {
        Node node;
        node.kind = first == "if" ? Node::Kind::If : Node::Kind::Range;
        // Everything after the keyword is the pipeline, so a bare {{if}} fails with "missing value
        // for command".
        if (!ParsePipeline(std::vector<Token>(toks.begin() + 1, toks.end()), node.pipe, error)) return false;
        if (!ParseControl(node, error)) return false;
        out.push_back(std::move(node));
        continue;
      }
      if (first == "with" || first == "define" || first == "template" || first == "block" || first == "break" ||
          first == "continue") {
        return Fail(error, "{{" + first + "}} is not supported");
      }
      Node node;
      node.kind = Node::Kind::Action;
      if (!ParsePipeline(toks, node.pipe, error)) return false;
      out.push_back(std::move(node));
    }
    stop.clear();
    return true;
  }

  // Parentheses, if and range blocks and else-if chains are parsed (and later
  // run) by recursion: a bound on their depth keeps a broken template from
  // exhausting the stack. Real pages nest a handful of levels.
  static constexpr int kMaxNesting = 100;
  // Increments the shared depth counter on construction and decrements it on every return path, so
  // TooDeep sees the current level. Each if, range, else-if and parenthesis adds one level.
  class Nesting {
   public:
    explicit Nesting(int& depth) : depth_(++depth) {}
    ~Nesting() { --depth_; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;
    bool TooDeep() const { return depth_ > kMaxNesting; }

   private:
    int& depth_;
  };
  static bool FailTooDeep(std::string& error) {
    return Fail(error, "nesting deeper than " + std::to_string(kMaxNesting) + " levels");
  }

  // The body and else branches of an if or range whose pipeline is parsed.
  bool ParseControl(Node& node, std::string& error) {
    // The 101st level of nesting fails instead of recursing further.
    const Nesting nesting(depth_);
    if (nesting.TooDeep()) return FailTooDeep(error);
    std::string stop;
    if (!ParseList(node.body, stop, error)) return false;
    if (stop.empty()) return Fail(error, "unexpected EOF: missing {{end}}");
    if (stop == "end") return true;
    if (stop == "else if") {
      if (node.kind != Node::Kind::If) return Fail(error, "{{else if}} outside {{if}}");
      // {{else if x}} ... is {{else}}{{if x}} ... {{end}} sharing the one {{end}}.
      Node nested;
      nested.kind = Node::Kind::If;
      // ParsePipeline takes its tokens by value, so elseIfTokens_ is emptied before the nested
      // body can fill it again for a deeper else-if. "{{if a}}x{{else if b}}y{{else}}z{{end}}"
      // parses as If(a){x} with elseBody [If(b){y} else {z}].
      if (!ParsePipeline(std::move(elseIfTokens_), nested.pipe, error)) return false;
      if (!ParseControl(nested, error)) return false;
      node.elseBody.push_back(std::move(nested));
      return true;
    }
    // For a range, this else branch is what runs when there is nothing to iterate over.
    if (!ParseList(node.elseBody, stop, error)) return false;
    if (stop != "end") return Fail(error, stop.empty() ? "unexpected EOF: missing {{end}}" : "expected {{end}}");
    return true;
  }

  bool ParsePipeline(std::vector<Token> toks, Pipeline& pipe, std::string& error) {
    size_t pos = 0;
    if (!ParsePipelineAt(toks, pos, pipe, error)) return false;
    // A token left over, such as a ")" with no "(" before it, is reported here.
    if (pos != toks.size()) return Fail(error, "unexpected \"" + toks[pos].text + "\" in operand");
    return true;
  }

  // Commands are separated by '|'. The loop stops at ')' without consuming it, so a parenthesized
  // caller can check for it and consume it.
  bool ParsePipelineAt(const std::vector<Token>& toks, size_t& pos, Pipeline& pipe, std::string& error) {
    for (;;) {
      Command cmd;
      while (pos < toks.size() && toks[pos].kind != Token::Kind::Pipe && toks[pos].kind != Token::Kind::Close) {
        Arg arg;
        if (!ParseOperand(toks, pos, arg, error)) return false;
        cmd.args.push_back(std::move(arg));
      }
      if (cmd.args.empty()) return Fail(error, "missing value for command");
      pipe.push_back(std::move(cmd));
      if (pos < toks.size() && toks[pos].kind == Token::Kind::Pipe) {
        ++pos;
        continue;
      }
      return true;
    }
  }

  bool ParseOperand(const std::vector<Token>& toks, size_t& pos, Arg& arg, std::string& error) {
    // Callers check that pos is in range before this call, so reading one token here never goes
    // past the end.
    const Token& t = toks[pos++];
    switch (t.kind) {
      case Token::Kind::String:
        arg.literal = Value::String(t.text);
        return true;
      case Token::Kind::Number:
        arg.literal = Value::Int(t.number);
        return true;
      case Token::Kind::Dot:
        arg.kind = Arg::Kind::Dot;
        return true;
      case Token::Kind::Field:
        arg.kind = Arg::Kind::Field;
        arg.name = t.text;
        return true;
      case Token::Kind::Open: {
        const Nesting nesting(depth_);
        if (nesting.TooDeep()) return FailTooDeep(error);
        arg.kind = Arg::Kind::Sub;
        arg.sub = std::make_shared<Pipeline>();
        if (!ParsePipelineAt(toks, pos, *arg.sub, error)) return false;
        if (pos >= toks.size() || toks[pos].kind != Token::Kind::Close) return Fail(error, "unclosed left paren");
        ++pos;
        return true;
      }
      case Token::Kind::Ident:
        if (t.text == "true" || t.text == "false") {
          arg.literal = Value::Bool(t.text == "true");
          return true;
        }
        if (t.text == "nil") {
          arg.literal = Value::Nil();
          return true;
        }
        // Unknown names are rejected in Parse, so they cannot first show up during Execute.
        if (funcs_.find(t.text) == funcs_.end()) return Fail(error, "function \"" + t.text + "\" not defined");
        arg.kind = Arg::Kind::Func;
        arg.name = t.text;
        return true;
      default:
        return Fail(error, "unexpected \"" + t.text + "\" in operand");
    }
  }

  std::vector<Item> items_;
  size_t next_ = 0;
  const FuncMap& funcs_;
  std::vector<Token> elseIfTokens_;
  int depth_ = 0;
};

// ---- Execution -------------------------------------------------------------

bool Truth(const Value& v) {
  // Nil, false, zero, empty text, empty list and every map count as false; a time always counts as
  // true.
  switch (v.kind) {
    case Value::Kind::Nil: return false;
    case Value::Kind::Bool: return v.b;
    case Value::Kind::Int: return v.i != 0;
    case Value::Kind::String:
    case Value::Kind::Html: return !v.s.empty();
    case Value::Kind::List: return !v.list.empty();
    case Value::Kind::Map: return false;  // page data is always the empty map
    case Value::Kind::Time: return true;
  }
  return false;
}

// A list prints as "[a b c]" with its elements turned into text recursively. A map always prints
// as "map[]", and a time is formatted in "Y-m-d H:i:s" form.
std::string Text(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Nil: return {};
    case Value::Kind::Bool: return v.b ? "true" : "false";
    case Value::Kind::Int: return std::to_string(v.i);
    case Value::Kind::String:
    case Value::Kind::Html: return v.s;
    case Value::Kind::List: {
      std::string out = "[";
      for (size_t k = 0; k < v.list.size(); ++k) {
        if (k > 0) out += ' ';
        out += Text(v.list[k]);
      }
      return out + "]";
    }
    case Value::Kind::Time: return util::GetTimeStr(util::Time2Int(v.t), "Y-m-d H:i:s");
    case Value::Kind::Map: return "map[]";
  }
  return {};
}

// Appends output to `out` as it walks. The first error stops the walk and leaves the partial
// output in `out`.
class Executor {
 public:
  explicit Executor(const FuncMap& funcs) : funcs_(funcs) {}

  bool Walk(const std::vector<Node>& nodes, const Value& dot, std::string& out, std::string& error) {
    for (const auto& n : nodes) {
      switch (n.kind) {
        case Node::Kind::Text:
          out += n.text;
          break;
        case Node::Kind::Action: {
          Value v;
          if (!Eval(n.pipe, dot, v, error)) return false;
          // An Html value is inserted as it is, and every other value is escaped, so the String
          // "<b>" comes out as "&lt;b&gt;".
          out += v.kind == Value::Kind::Html ? v.s : HtmlEscape(Text(v));
          break;
        }
        case Node::Kind::If: {
          Value v;
          if (!Eval(n.pipe, dot, v, error)) return false;
          if (!Walk(Truth(v) ? n.body : n.elseBody, dot, out, error)) return false;
          break;
        }
        case Node::Kind::Range: {
          Value v;
          if (!Eval(n.pipe, dot, v, error)) return false;
          // Each element becomes the dot for one pass over the body. An empty list, a map or nil
          // runs the else branch with the outer dot, and any other kind is an error, so ranging
          // over 3 gives "range can't iterate over 3".
          if (v.kind == Value::Kind::List && !v.list.empty()) {
            for (const auto& element : v.list) {
              if (!Walk(n.body, element, out, error)) return false;
            }
          } else if (v.kind == Value::Kind::List || v.kind == Value::Kind::Map || v.kind == Value::Kind::Nil) {
            if (!Walk(n.elseBody, dot, out, error)) return false;
          } else {
            error = "range can't iterate over " + Text(v);
            return false;
          }
          break;
        }
      }
    }
    return true;
  }

 private:
  // Each command's result becomes the last argument of the next command. {{len "ab" | add 1}}
  // calls add(1, 2) and gives 3.
  bool Eval(const Pipeline& pipe, const Value& dot, Value& result, std::string& error) {
    bool piped = false;
    for (const auto& cmd : pipe) {
      Value v;
      if (!EvalCommand(cmd, dot, piped ? &result : nullptr, v, error)) return false;
      result = std::move(v);
      piped = true;
    }
    return true;
  }

  bool EvalCommand(const Command& cmd, const Value& dot, const Value* piped, Value& out, std::string& error) {
    const Arg& first = cmd.args.front();
    if (first.kind != Arg::Kind::Func) {
      // A non-function operand must stand alone and cannot take a piped value, so {{"a" | "b"}}
      // fails.
      if (cmd.args.size() > 1 || piped) {
        error = "can't give argument to non-function";
        return false;
      }
      return EvalArg(first, dot, out, error);
    }
    std::vector<Value> args;
    for (size_t k = 1; k < cmd.args.size(); ++k) {
      Value v;
      if (!EvalArg(cmd.args[k], dot, v, error)) return false;
      args.push_back(std::move(v));
    }
    if (piped) args.push_back(*piped);
    return Call(first.name, args, out, error);
  }

  bool EvalArg(const Arg& arg, const Value& dot, Value& out, std::string& error) {
    switch (arg.kind) {
      case Arg::Kind::Literal: out = arg.literal; return true;
      case Arg::Kind::Dot: out = dot; return true;
      // Fields can be read only from a map. At top level the dot is the empty map, so .X gives
      // nil, while inside a range over texts .X is an error.
      case Arg::Kind::Field:
        if (dot.kind != Value::Kind::Map) {
          error = "can't evaluate field " + arg.name;
          return false;
        }
        out = Value::Nil();  // the empty map holds no key
        return true;
      // A function named alone, outside the first position of a command, is called with no
      // arguments.
      case Arg::Kind::Func: return Call(arg.name, {}, out, error);
      case Arg::Kind::Sub: return Eval(*arg.sub, dot, out, error);
    }
    return false;
  }

  bool Call(const std::string& name, const std::vector<Value>& args, Value& out, std::string& error) {
    const auto it = funcs_.find(name);
    std::string err;
    // Every name was checked at parse time against the same set of functions. A function reports
    // failure by setting err, and a non-empty err fails the call whatever value came back.
    out = it->second(args, err);
    if (!err.empty()) {
      error = "error calling " + name + ": " + err;
      return false;
    }
    return true;
  }

  const FuncMap& funcs_;
};

// ---- Built-in functions of the language ---------------------------------------

bool SameComparable(const Value& a, const Value& b) {
  // String and Html count as the same kind for comparison.
  auto textual = [](const Value& v) { return v.kind == Value::Kind::String || v.kind == Value::Kind::Html; };
  return a.kind == b.kind || (textual(a) && textual(b));
}

// The caller must already have checked that both kinds match. Ints compare by number, Bools order
// false before true, and texts compare bytewise.
int Compare(const Value& a, const Value& b) {
  if (a.kind == Value::Kind::Int) return a.i < b.i ? -1 : a.i > b.i ? 1 : 0;
  if (a.kind == Value::Kind::Bool) return a.b == b.b ? 0 : (a.b ? 1 : -1);
  return a.s.compare(b.s) < 0 ? -1 : a.s == b.s ? 0 : 1;
}

bool Comparable(const Value& v) {
  return v.kind == Value::Kind::Int || v.kind == Value::Kind::Bool || v.kind == Value::Kind::String ||
         v.kind == Value::Kind::Html;
}

void AddLanguageFuncs(FuncMap& funcs) {
  // try_emplace keeps any function of the same name that the caller already put in the map.
  funcs.try_emplace("not", [](const std::vector<Value>& a, std::string& err) {
    if (a.size() != 1) err = "wrong number of args: want 1";
    return a.size() == 1 ? Value::Bool(!Truth(a[0])) : Value();
  });
  funcs.try_emplace("and", [](const std::vector<Value>& a, std::string& err) {
    if (a.empty()) err = "wrong number of args";
    for (const auto& v : a) {
      // Returns the first false operand, or otherwise the last one, as it is and not as a bool, so
      // {{and 1 "" 3}} yields "".
      if (!Truth(v)) return v;
    }
    return a.empty() ? Value() : a.back();
  });
  funcs.try_emplace("or", [](const std::vector<Value>& a, std::string& err) {
    if (a.empty()) err = "wrong number of args";
    for (const auto& v : a) {
      if (Truth(v)) return v;
    }
    return a.empty() ? Value() : a.back();
  });
  funcs.try_emplace("eq", [](const std::vector<Value>& a, std::string& err) {
    if (a.size() < 2) {
      err = "missing argument for comparison";
      return Value();
    }
    // True as soon as a later argument equals the first. Types are checked only up to that match,
    // so eq 1 1 "x" is true while eq 1 2 "x" fails.
    for (size_t k = 1; k < a.size(); ++k) {
      if (!Comparable(a[0]) || !SameComparable(a[0], a[k])) {
        err = "incompatible types for comparison";
        return Value();
      }
      if (Compare(a[0], a[k]) == 0) return Value::Bool(true);
    }
    return Value::Bool(false);
  });
  // Builds a two-argument comparison from a predicate on the result of Compare.
  auto ordered = [](auto keep) {
    return [keep](const std::vector<Value>& a, std::string& err) {
      if (a.size() != 2 || !Comparable(a[0]) || !SameComparable(a[0], a[1])) {
        err = "incompatible types for comparison";
        return Value();
      }
      return Value::Bool(keep(Compare(a[0], a[1])));
    };
  };
  funcs.try_emplace("ne", ordered([](int c) { return c != 0; }));
  funcs.try_emplace("lt", ordered([](int c) { return c < 0; }));
  funcs.try_emplace("le", ordered([](int c) { return c <= 0; }));
  funcs.try_emplace("gt", ordered([](int c) { return c > 0; }));
  funcs.try_emplace("ge", ordered([](int c) { return c >= 0; }));
  funcs.try_emplace("len", [](const std::vector<Value>& a, std::string& err) {
    if (a.size() != 1) {
      err = "wrong number of args: want 1";
      return Value();
    }
    const Value& v = a[0];
    // A text's length is counted in bytes, so "é" has length 2.
    if (v.kind == Value::Kind::String || v.kind == Value::Kind::Html) return Value::Int(static_cast<std::int64_t>(v.s.size()));
    if (v.kind == Value::Kind::List) return Value::Int(static_cast<std::int64_t>(v.list.size()));
    if (v.kind == Value::Kind::Map) return Value::Int(0);
    err = "len of " + Text(v);
    return Value();
  });
  funcs.try_emplace("print", [](const std::vector<Value>& a, std::string&) {
    std::string out;
    for (size_t k = 0; k < a.size(); ++k) {
      // A space between two operands when neither is a text.
      const bool text = a[k].kind == Value::Kind::String;
      // print 1 2 gives "1 2", while print "a" 1 gives "a1", since a String on either side
      // suppresses the space.
      if (k > 0 && !text && a[k - 1].kind != Value::Kind::String) out += ' ';
      out += Text(a[k]);
    }
    return Value::String(out);
  });
}

}  // namespace

std::optional<Template> Template::Parse(std::string_view text, FuncMap funcs, std::string& error) {
  // funcs arrives as a copy, so adding the language functions never changes the caller's map.
  AddLanguageFuncs(funcs);
  std::vector<Item> items;
  if (!Lexer(text).Run(items, error)) return std::nullopt;
  // The tree and the map are held through shared_ptr, so copies of a Template share one parse
  // result. On failure, nullopt comes back with `error` set.
  auto root = std::make_shared<std::vector<Node>>();
  if (!Parser(std::move(items), funcs).Run(*root, error)) return std::nullopt;
  Template t;
  t.root_ = std::move(root);
  t.funcs_ = std::make_shared<const FuncMap>(std::move(funcs));
  return t;
}

bool Template::Execute(std::string& out, std::string& error) const {
  // No data is passed in: the top-level dot is always the empty map. The output is appended to
  // `out`.
  return Executor(*funcs_).Walk(*root_, Value::EmptyMap(), out, error);
}

// ---- The page functions ------------------------------------------------------

std::string HtmlEscape(std::string_view s) {
  // Quotes are escaped too, so the result can also sit inside a quoted attribute value.
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Builds pagination links, with each "{}" in url replaced by the page number, so "/log?p={}"
// becomes "/log?p=3" for page 3. Fewer than two pages gives an empty string.
std::string Page(std::int64_t page, std::int64_t total, std::string_view url) {
  if (total < 2) return {};
  auto link = [&](std::int64_t n) {
    const std::string num = std::to_string(n);
    std::string out;
    size_t pos = 0;
    for (;;) {
      const size_t hit = url.find("{}", pos);
      if (hit == std::string_view::npos) break;
      out.append(url.substr(pos, hit - pos));
      out += num;
      pos = hit + 2;
    }
    out.append(url.substr(pos));
    return out;
  };
  std::string out = "<div class=\"pagination\">";
  if (page > 1) {
    out += "<a  href=\"" + link(page - 1) + "\">上一页</a>";
    out += "<a  href=\"" + link(1) + "\" >1</a>";
  } else {
    out += "<p>上一页</p>";
    out += " <a  href=\"" + link(1) + "\" class=\"cur\">1</a>";
  }
  std::int64_t start = 2;
  // With total 20 and page 10, a "..." link leads to 4, links run from 5 to 15, a second "..."
  // leads to 16, and then comes 20.
  if (total > 11 && page > 6) {
    out += "<a   href=\"" + link(page - 6) + "\"> ... </a>";
    start = page - 5;
  }
  std::int64_t end = total - 1;
  std::string gap;
  if (total > 11 && page < total - 6) {  // not total - page: a page far below 1 would overflow it
    gap = "<a   href=\"" + link(page + 6) + "\"> ... </a>";
    end = page + 5;
  }
  for (std::int64_t n = start; n <= end; ++n) {
    out += n == page ? "<a class=\"cur\"  href=\"" : "<a href=\"";
    out += link(n) + "\">" + std::to_string(n) + "</a>";
  }
  out += gap;
  if (page < total) {
    out += "<a  href=\"" + link(total) + "\" >" + std::to_string(total) + "</a>";
    out += "<a  href=\"" + link(std::min(page + 1, total)) + "\">下一页</a>";
  } else {
    out += "<a  href=\"" + link(total) + "\" class=\"cur\">" + std::to_string(total) + "</a>";
    out += "<p>下一页</p>";
  }
  out += "</div>";
  return out;
}

namespace {

// Case mapping through the system's tables, which cover all of Unicode.
template <class Map>
std::string MapCase(std::string_view s, Map map) {
  // Decodes UTF-8 by its lead byte, maps the code point and re-encodes it. A byte that does not
  // start a complete sequence is copied alone, and overlong forms are not rejected.
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    // Lead-byte patterns: 0xxxxxxx gives length 1, 110xxxxx gives 2, 1110xxxx gives 3 and 11110xxx
    // gives 4. A continuation byte or F8 to FF gives 0 and is copied as it is.
    size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    bool valid = len > 0 && i + len <= s.size();
    std::uint32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (size_t k = 1; valid && k < len; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) valid = false;
      cp = (cp << 6) | (b & 0x3F);
    }
    if (!valid) {
      out += s[i++];  // not UTF-8: left as it is
      continue;
    }
    AppendUtf8(out, map(cp));
    i += len;
  }
  return out;
}

}  // namespace

std::string StringUpper(std::string_view s) { return MapCase(s, platform::UpperRune); }
std::string StringLowwer(std::string_view s) { return MapCase(s, platform::LowerRune); }

namespace {

// Used only for naming the actual kind in Args' type-error message.
const char* KindName(Value::Kind k) {
  switch (k) {
    case Value::Kind::Nil: return "nil";
    case Value::Kind::Bool: return "bool";
    case Value::Kind::Int: return "int";
    case Value::Kind::String: return "string";
    case Value::Kind::List: return "list";
    case Value::Kind::Time: return "time";
    case Value::Kind::Html: return "HTML";
    case Value::Kind::Map: return "map";
  }
  return "?";
}

// Checks the arguments against the kinds a function takes ('b' bool, 'i'
// integer, 's' text, 'l' list of texts, 't' point in time, '*' anything).
bool Args(const std::vector<Value>& a, std::string_view kinds, std::string& err) {
  // The argument count must match the length of kinds exactly, so "bss" takes exactly a Bool and
  // two texts.
  if (a.size() != kinds.size()) {
    err = "wrong number of args: want " + std::to_string(kinds.size()) + " got " + std::to_string(a.size());
    return false;
  }
  for (size_t k = 0; k < a.size(); ++k) {
    const auto kind = a[k].kind;
    bool ok = true;
    switch (kinds[k]) {
      case 'b': ok = kind == Value::Kind::Bool; break;
      case 'i': ok = kind == Value::Kind::Int; break;
      case 's': ok = kind == Value::Kind::String || kind == Value::Kind::Html; break;
      // Nil counts as an empty list.
      case 'l': ok = kind == Value::Kind::List || kind == Value::Kind::Nil; break;
      // A time stamp in seconds also stands for a point in time.
      case 't': ok = kind == Value::Kind::Time || kind == Value::Kind::Int; break;
      default: break;
    }
    if (!ok) {
      err = "wrong type for value; expected " + std::string(1, kinds[k]) + "; got " + KindName(kind);
      return false;
    }
  }
  return true;
}

// A Time value passes through unchanged, and an Int is read as seconds since the clock's epoch.
std::chrono::system_clock::time_point TimeOf(const Value& v) {
  if (v.kind == Value::Kind::Time) return v.t;
  // The clock counts nanoseconds: seconds past about the year 2262 (either
  // way) do not fit, so a page's number is held to the clock's own range.
  using Clock = std::chrono::system_clock;
  constexpr auto kMax = std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::max()).count();
  constexpr auto kMin = std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::min()).count();
  // Seconds outside the clock's range are clamped to its limits instead of overflowing the
  // nanosecond count.
  return Clock::time_point(std::chrono::seconds(std::clamp<std::int64_t>(v.i, kMin, kMax)));
}

}  // namespace

FuncMap MapFuncs() {
  FuncMap m;
  m["EqStr"] = [](const std::vector<Value>& a, std::string& err) {
    if (!Args(a, "bss", err)) return Value();
    return Value::String(util::Mif(a[0].b, a[1].s, a[2].s));
  };
  m["Defstr"] = [](const std::vector<Value>& a, std::string& err) {
    if (!Args(a, "s", err)) return Value();
    return Value::String(a[0].s);
  };
  m["InArr"] = [](const std::vector<Value>& a, std::string& err) {
    if (!Args(a, "sl", err)) return Value();
    std::vector<std::string> list;
    // Each list element is turned into text before the check, so the Int 1 matches "1".
    for (const auto& e : a[1].list) list.push_back(Text(e));
    return Value::Bool(util::InArrar(a[0].s, list));
  };
  m["add"] = [](const std::vector<Value>& a, std::string& err) {
    if (!Args(a, "ii", err)) return Value();
    // Adding as unsigned numbers makes an overflow wrap around rather than be undefined; the
    // largest int64 plus 1 gives the smallest.
    return Value::Int(static_cast<std::int64_t>(static_cast<std::uint64_t>(a[0].i) + static_cast<std::uint64_t>(a[1].i)));
  };
  m["isset"] = [](const std::vector<Value>& a, std::string& err) {
    if (!Args(a, "*", err)) return Value();
    const Value& v = a[0];
    // Only nil and an empty String count as unset; an empty Html value counts as set.
    return Value::Bool(!(v.kind == Value::Kind::Nil || (v.kind == Value::Kind::String && v.s.empty())));
  };
  m["nowInt"] = [](const std::vector<Value>& a, std::string& err) {
    if (!Args(a, "", err)) return Value();
    return Value::Int(util::GetNowInt());
  };
  m["str2int"] = [](const std::vector<Value>& a, std::string& err) {
    if (!Args(a, "s", err)) return Value();
    return Value::Int(util::StoI(a[0].s));
  };
  m["page"] = [](const std::vector<Value>& a, std::string& err) {
    if (!Args(a, "iis", err)) return Value();
    // Returned as Html so the link markup is inserted without escaping.
    return Value::Html(Page(a[0].i, a[1].i, a[2].s));
  };
  m["time2int"] = [](const std::vector<Value>& a, std::string& err) {
    if (!Args(a, "t", err)) return Value();
    return Value::Int(util::Time2Int(TimeOf(a[0])));
  };
  m["time2str"] = [](const std::vector<Value>& a, std::string& err) {
    if (!Args(a, "ts", err)) return Value();
    return Value::String(util::Time2Str(TimeOf(a[0]), a[1].s));
  };
  m["upper"] = [](const std::vector<Value>& a, std::string& err) {
    if (!Args(a, "s", err)) return Value();
    return Value::String(StringUpper(a[0].s));
  };
  m["lower"] = [](const std::vector<Value>& a, std::string& err) {
    if (!Args(a, "s", err)) return Value();
    return Value::String(StringLowwer(a[0].s));
  };
  m["HtmlC"] = [](const std::vector<Value>& a, std::string& err) {
    if (!Args(a, "s", err)) return Value();
    // The result has kind Html, so an action inserts it without escaping it again.
    return Value::Html(util::HtmlEs(a[0].s));
  };
  return m;
}

}  // namespace tansel::web
