/*
 * Turns a script's text into a tree of pieces: literal text, resolved fields, sections and
 * function calls. Comment lines and line breaks are stripped first; then the parser walks the
 * result once, with step choosing a handler by the character at the current position. Handlers
 * append to the innermost frame of the stack. Opening a section or call pushes a frame, and
 * closing it pops the frame and adds the finished piece to the parent. Function names and argument
 * counts are checked here, so such mistakes show up as text in the output.
 */
#include "player/titleformat/parser.h"

#include <string>
#include <vector>

#include "player/titleformat/fields.h"
#include "player/titleformat/functions.h"
#include "player/titleformat/titleformat.h"

namespace pelorine::titleformat::detail {
namespace {

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

/// A one-pass parser with an explicit stack, so that nesting depth costs heap, not call stack.
/// ',', '(' and ')' are special only while the innermost open construct is a call: a section
/// inside an argument is a sequence of its own, as the whole script is.
class parser {
public:
    explicit parser(std::string_view text) : text_(text) { stack_.emplace_back(); }

    sequence run() {
        while (pos_ < text_.size()) step();
        while (stack_.size() > 1) close();
        // Only the root is left. Unclosed sections and calls were closed as if their brackets
        // stood at the end, so "[a" parses like "[a]".
        return std::move(stack_.front().current);
    }

private:
    enum class frame_kind : std::uint8_t { root, section, call };
    struct frame {
        frame_kind kind = frame_kind::root;
        bool kept = true;           // false beyond max_nesting_depth: parsed, then dropped
        bool has_argument = false;  // a call: something (even a ',') came after '('
        // Each '(' written as text in the current argument and still waiting for its ')'; above 0,
        // ',' and ')' are text too.
        std::size_t open_parens = 0;
        std::string_view name;            // a call's function name as written
        sequence current;                 // the inside, or a call's current argument
        std::vector<sequence> arguments;  // a call's finished arguments
    };

    // Opening or closing a frame changes the stack and invalidates f, so the branches that do so
    // return without touching it again.
    void step() {
        const char c = text_[pos_];
        frame& f = stack_.back();
        const bool in_call = f.kind == frame_kind::call;
        switch (c) {
            case '\'':
                quoted();
                return;
            case '%':
                field();
                return;
            case '$':
                call_or_dollar();
                return;
            case '[':
                ++pos_;
                open(frame_kind::section, {});
                return;
            case ']':
                ++pos_;
                if (f.kind == frame_kind::section)
                    close();
                else
                    add_text("]");
                return;
            case '(':
                ++pos_;
                add_text("(");
                if (in_call) ++f.open_parens;
                return;
            case ')':
                ++pos_;
                if (in_call && f.open_parens == 0) {
                    close();
                } else {
                    add_text(")");
                    if (in_call) --f.open_parens;
                }
                return;
            case ',':
                ++pos_;
                // Only a comma outside inner parentheses ends an argument: $f(a(b,c),d) has the
                // two arguments "a(b,c)" and "d".
                if (in_call && f.open_parens == 0) {
                    if (f.kept) f.arguments.push_back(std::move(f.current));
                    f.current.clear();
                    f.has_argument = true;
                } else {
                    add_text(",");
                }
                return;
            default:
                plain();
                return;
        }
    }

    void plain() {
        // The character at pos_ is known to be ordinary, so the search starts after it and at
        // least one character is consumed. The set must name the same characters as the cases of
        // step, or a special one would be swallowed as text.
        const auto end = text_.find_first_of("'%$[](),", pos_ + 1);
        const std::size_t stop = end == std::string_view::npos ? text_.size() : end;
        add_text(text_.substr(pos_, stop - pos_));
        pos_ = stop;
    }

    // '...' is literal; '' stands for one quote, inside quotes and out. Unclosed runs to the end.
    void quoted() {
        if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '\'') {
            add_text("'");
            pos_ += 2;
            return;
        }
        // 'it''s' is gathered as "it", one quote and "s", then added as a single text.
        std::string literal;
        std::size_t i = pos_ + 1;
        while (i < text_.size()) {
            const auto q = text_.find('\'', i);
            if (q == std::string_view::npos) {
                literal += text_.substr(i);
                i = text_.size();
                break;
            }
            literal += text_.substr(i, q - i);
            if (q + 1 < text_.size() && text_[q + 1] == '\'') {
                literal += '\'';
                i = q + 2;
            } else {
                i = q + 1;
                break;
            }
        }
        pos_ = i;
        add_text(literal);
    }

    void field() {
        // Without a closing '%' the rest of the script is taken as the name.
        const auto end = text_.find('%', pos_ + 1);
        const std::string_view name =
            end == std::string_view::npos ? text_.substr(pos_ + 1) : text_.substr(pos_ + 1, end - pos_ - 1);
        pos_ = end == std::string_view::npos ? text_.size() : end + 1;
        piece p;
        resolve_field(name, p);
        add_piece(std::move(p));
    }

    // "$name(" opens a call; a '$' not followed by a name and '(' is plain text.
    void call_or_dollar() {
        std::size_t i = pos_ + 1;
        while (i < text_.size() && is_name_char(text_[i])) ++i;
        if (i > pos_ + 1 && i < text_.size() && text_[i] == '(') {
            const std::string_view name = text_.substr(pos_ + 1, i - pos_ - 1);
            pos_ = i + 1;
            open(frame_kind::call, name);
        } else {
            // Only the '$' is consumed; step reads what follows it afresh, so "$5" still ends up
            // in one text piece.
            ++pos_;
            add_text("$");
        }
    }

    void note_content(frame& f) {
        if (f.kind == frame_kind::call) f.has_argument = true;
    }

    void add_text(std::string_view t) {
        frame& f = stack_.back();
        // Noted before the early return, so that an empty or dropped text still counts as an
        // argument.
        note_content(f);
        if (!f.kept || t.empty()) return;
        if (!f.current.empty() && f.current.back().kind == piece_kind::text) {
            f.current.back().text += t;
            return;
        }
        piece p;
        p.text = t;
        f.current.push_back(std::move(p));
    }

    void add_piece(piece p) {
        if (p.kind == piece_kind::text) {
            add_text(p.text);
            return;
        }
        frame& f = stack_.back();
        note_content(f);
        if (f.kept) f.current.push_back(std::move(p));
    }

    void open(frame_kind kind, std::string_view name) {
        frame& parent = stack_.back();
        note_content(parent);
        frame f;
        f.kind = kind;
        f.name = name;
        // The root is on the stack too, so max_nesting_depth constructs can be open inside it and
        // be kept. Everything within a dropped one is dropped as well, but still parsed so that
        // the brackets pair up.
        f.kept = parent.kept && stack_.size() <= max_nesting_depth;
        stack_.push_back(std::move(f));
    }

    void close() {
        // Moved out and popped first, so that add_piece puts the finished piece into the parent.
        frame f = std::move(stack_.back());
        stack_.pop_back();
        if (!f.kept) return;
        if (f.kind == frame_kind::section) {
            piece p;
            p.kind = piece_kind::section;
            p.parts.push_back(std::move(f.current));
            add_piece(std::move(p));
            return;
        }
        // $f() has no arguments, while $f(,) has two empty ones: the comma finished the first and
        // the second is added here.
        if (f.has_argument) f.arguments.push_back(std::move(f.current));
        add_piece(make_call(f.name, std::move(f.arguments)));
    }

    // Mistakes come back as text pieces: $left(a) gives "[WRONG ARGUMENT COUNT FOR $left]", since
    // left takes two.
    static piece make_call(std::string_view name, std::vector<sequence> arguments) {
        piece p;
        const function_def* def = find_function(name);
        if (!def) {
            p.text = "[UNKNOWN FUNCTION]";
        } else if (arguments.size() < def->min_args ||
                   (def->max_args != any_count && arguments.size() > def->max_args)) {
            p.text = "[WRONG ARGUMENT COUNT FOR $";
            p.text += name;
            p.text += ']';
        } else {
            p.kind = piece_kind::call;
            p.function = def;
            p.parts = std::move(arguments);
        }
        return p;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::vector<frame> stack_;
};

}  // namespace

// Breaks vanish without leaving a space: the lines "a", "//x" and "b" give "ab". Only "//" at the
// very start of a line makes a comment. Quotes are not yet known here, so quoting keeps neither a
// break nor such a line.
std::string strip_comments_and_line_breaks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        auto end = text.find_first_of("\r\n", i);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(i, end - i);
        if (!line.starts_with("//")) out += line;
        i = end;
        while (i < text.size() && (text[i] == '\r' || text[i] == '\n')) ++i;
    }
    return out;
}

sequence parse(std::string_view text) {
    // The parser and its frames hold views into this string, so it must live until run returns.
    const std::string clean = strip_comments_and_line_breaks(text);
    return parser(clean).run();
}

}  // namespace pelorine::titleformat::detail
