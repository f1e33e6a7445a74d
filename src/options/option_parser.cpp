/*
 * Steps through a command line one option per call, matching words against a table of spec
 * strings. The parser carries the position between calls: the next word, the place inside a
 * cluster of short options, and the list option still gathering words. Short and long matching
 * fall back on each other once when a name is unknown, with a mode bit to stop a second turn. A
 * caller creates a parser, asks for the next option until it gets 0, reads the index of the first
 * remaining word, and frees the parser. Usage text and comma-separated word lists are handled
 * apart from that loop.
 */
#include "option_parser.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <new>

namespace {

// Two parsers cover every ordinary caller without touching the heap.
OptionParser BuiltinParsers[2];
// Set by create and cleared by free; both use it without a lock, so their calls must not overlap
// between threads.
bool BuiltinInUse[2];

struct SpecView {
  unsigned char letter;
  char kind;            // 0 when the option spec is a single character
  const char* keyword;  // null when the option spec has none
};

// Splits a spec such as "o:output" into letter 'o', kind ':' and keyword "output". A leading '-'
// is skipped, and white space in third place means there is no keyword. The keyword points into
// the spec and runs to its end.
SpecView view_of(const char* spec) {
  if (*spec == '-') spec++;
  SpecView v{};
  v.letter = static_cast<unsigned char>(spec[0]);
  v.kind = spec[0] ? spec[1] : 0;
  if (v.kind && spec[2] && !std::strchr(" \t\n\v\f\r", spec[2])) v.keyword = spec + 2;
  return v;
}

// Plain ASCII so the result never depends on the locale the caller set.
bool usable_letter(unsigned char c) { return c > 0x20 && c < 0x7f; }

// The test for 0 comes first because strchr would find the terminator and report a match.
bool takes_value(char kind) { return kind && std::strchr(":?+*", kind); }
bool value_required(char kind) { return kind == ':' || kind == '+'; }
bool is_list(char kind) { return kind == '+' || kind == '*'; }

unsigned char fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// Both strings must hold at least n characters; long_step compares the lengths before it calls.
bool same_prefix(const char* keyword, const char* text, std::size_t n) {
  for (std::size_t i = 0; i < n; i++) {
    if (fold(static_cast<unsigned char>(keyword[i])) != fold(static_cast<unsigned char>(text[i])))
      return false;
  }
  return true;
}

bool table_empty(const OptionParser* p) { return !p->specs || !p->specs[0]; }

bool word_available(const OptionParser* p, int count, const char* const* args) {
  return args && p->index >= 0 && p->index < count && args[p->index];
}

bool quiet(const OptionParser* p) { return (p->mode & OPTION_MODE_QUIET) != 0; }

const char* find_short(const OptionParser* p, unsigned char letter) {
  for (int i = 0; p->specs[i]; i++) {
    SpecView v = view_of(p->specs[i]);
    if (v.letter == letter && usable_letter(v.letter)) return p->specs[i];
  }
  return nullptr;
}

int long_step(OptionParser* p, int count, const char* const* args, const char** value);

// Takes one letter and leaves the cursor on the rest of the word. With "v" and "o:output",
// "-vofile" gives 'v' on one call, then 'o' with the value "file" on the next.
int short_step(OptionParser* p, int count, const char* const* args, const char** value) {
  p->list_option = nullptr;
  if (table_empty(p)) return 0;
  unsigned char letter = static_cast<unsigned char>(*p->cursor);
  p->cursor++;
  const char* spec = find_short(p, letter);
  if (!spec) {
    // An unknown letter may begin a long keyword after one dash: with "n|dry-run", "-dry" returns
    // 'n'. The nested bit keeps long_step from coming back here, and the quiet bit leaves any
    // message to this outer call. The cursor is put back afterwards because a failed long_step
    // clears it, which would lose the rest of the cluster.
    if (!(p->mode & OPTION_MODE_NESTED)) {
      std::uint8_t saved_mode = p->mode;
      const char* saved_cursor = p->cursor;
      p->cursor = saved_cursor - 1;
      p->mode |= OPTION_MODE_QUIET | OPTION_MODE_NESTED;
      int result = long_step(p, count, args, value);
      p->mode = saved_mode;
      if (result > 0) return result;
      p->cursor = saved_cursor;
    }
    if (!quiet(p)) std::fprintf(stderr, "%s: unknown option -%c.\n", p->program_name, letter);
    *value = p->cursor - 1;
    return OPTION_UNKNOWN_SHORT;
  }
  SpecView v = view_of(spec);
  if (!takes_value(v.kind)) return letter;
  if (*p->cursor) {
    *value = p->cursor;
    p->cursor = nullptr;
    if (is_list(v.kind)) p->list_option = spec;
    return letter;
  }
  // A following word that begins with '-' is left as an option. The letter is then returned with a
  // null value, even when a value is required, so callers must test for null.
  if (word_available(p, count, args) && args[p->index][0] != '-') {
    *value = args[p->index++];
    if (is_list(v.kind)) p->list_option = spec;
    return letter;
  }
  if (value_required(v.kind) && !quiet(p))
    std::fprintf(stderr, "%s: argument required for -%c option.\n", p->program_name, letter);
  return letter;
}

// Matches a keyword or a prefix of one, without regard to ASCII case, and returns the spec's
// letter, so callers handle both spellings alike. The name ends at the first ':' or '=';
// "--output=" gives an empty value, not a null one.
int long_step(OptionParser* p, int count, const char* const* args, const char** value) {
  p->list_option = nullptr;
  if (table_empty(p)) return 0;
  const char* text = p->cursor;
  std::size_t part = std::strcspn(text, ":=");
  const char* value_text = text[part] ? text + part + 1 : nullptr;

  const char* found = nullptr;
  bool exact = false;
  bool ambiguous = false;
  if (part > 0 || value_text) {
    for (int i = 0; p->specs[i]; i++) {
      SpecView v = view_of(p->specs[i]);
      if (!v.keyword) continue;
      std::size_t length = std::strlen(v.keyword);
      if (part > length || !same_prefix(v.keyword, text, part)) continue;
      if (part == length) {
        found = p->specs[i];
        exact = true;
        break;
      }
      // A second prefix match ends the search: "--ver" is ambiguous between "verbose" and
      // "version".
      if (found) {
        ambiguous = true;
        break;
      }
      found = p->specs[i];
    }
  }
  if (ambiguous && !exact) found = nullptr;

  if (!found) {
    // An unknown keyword is tried as a short cluster, so "--vx" can yield 'v' and leave "x" for
    // the next call. An ambiguous one is reported at once.
    if (!ambiguous && !(p->mode & OPTION_MODE_NESTED)) {
      std::uint8_t saved_mode = p->mode;
      p->mode |= OPTION_MODE_QUIET | OPTION_MODE_NESTED;
      int result = short_step(p, count, args, value);
      p->mode = saved_mode;
      if (result > 0) return result;
      p->cursor = text;
    }
    if (!quiet(p))
      std::fprintf(stderr, "%s: %s option %s%s.\n", p->program_name,
                   ambiguous ? "ambiguous" : "unknown", "--", text);
    *value = text;
    p->cursor = nullptr;
    return ambiguous ? OPTION_AMBIGUOUS : OPTION_UNKNOWN_LONG;
  }

  SpecView v = view_of(found);
  p->cursor = nullptr;
  if (!takes_value(v.kind)) {
    if (value_text && !quiet(p))
      std::fprintf(stderr, "%s: option %s%s does NOT take an argument.\n", p->program_name, "--",
                   v.keyword);
    *value = value_text;
    return v.letter;
  }
  if (value_text) {
    *value = value_text;
    if (is_list(v.kind)) p->list_option = found;
    return v.letter;
  }
  if (word_available(p, count, args) && args[p->index][0] != '-') {
    *value = args[p->index++];
    if (is_list(v.kind)) p->list_option = found;
    return v.letter;
  }
  if (value_required(v.kind) && !quiet(p))
    std::fprintf(stderr, "%s: argument required for %s%s option.\n", p->program_name, "--",
                 v.keyword);
  return v.letter;
}

// Length and text of a spec's usage item; an item with neither a usable letter
// nor a keyword is empty.
std::size_t item_length(const SpecView& v) {
  bool letter = usable_letter(v.letter);
  if (!letter && !v.keyword) return 0;
  // These counts must equal what print_item writes, or lines wrap in the wrong place.
  // "[-o|--output <value>]" is 2 + 2 + 1 + 8 + 8 = 21.
  std::size_t n = 2;
  if (letter) n += 2;
  if (letter && v.keyword) n += 1;
  if (v.keyword) n += 2 + std::strlen(v.keyword);
  if (takes_value(v.kind)) {
    n += 1 + 7;
    if (v.kind == '?' || v.kind == '*') n += 2;
    if (is_list(v.kind)) n += 4;
  }
  return n;
}

void print_item(const SpecView& v, std::FILE* out) {
  bool letter = usable_letter(v.letter);
  if (!letter && !v.keyword) return;
  std::fputc('[', out);
  if (letter) std::fprintf(out, "-%c", v.letter);
  if (letter && v.keyword) std::fputc('|', out);
  if (v.keyword) std::fprintf(out, "--%s", v.keyword);
  if (takes_value(v.kind)) {
    bool optional = v.kind == '?' || v.kind == '*';
    std::fputs(optional ? " [<value>" : " <value>", out);
    if (is_list(v.kind)) std::fputs(" ...", out);
    if (optional) std::fputc(']', out);
  }
  std::fputc(']', out);
}

// Writes only the separator and counts the item as printed, so the caller must print exactly n
// characters next. At column 60 with limit 79, an item of 21 needs 82 and goes to a new line.
void place_item(std::size_t n, std::size_t limit, std::size_t indent, std::size_t* column,
                std::FILE* out) {
  if (*column + n + 1 > limit) {
    std::fprintf(out, "\n%*s", static_cast<int>(indent), "");
    *column = indent;
  } else {
    std::fputc(' ', out);
    *column += 1;
  }
  *column += n;
}

}  // namespace

// The spec table is kept by pointer and must outlive the parser. Every bad spec is reported before
// the process exits.
OptionParser* option_parser_create(const char* name, const char* const* specs) {
  bool bad = false;
  for (int i = 0; specs && specs[i]; i++) {
    const char* s = specs[i];
    if (*s == '-') s++;
    if (!*s) {
      std::fprintf(stderr, "getopts(3): invalid option spec \"%s\".\n", s);
      std::fputs("\tmust be at least 1 character long.\n", stderr);
      bad = true;
    } else if (s[1] && !std::strchr("|?:*+", s[1])) {
      std::fprintf(stderr, "getopts(3): invalid option spec \"%s\".\n", s);
      std::fputs("\t2nd character must be in the set \"|?:*+\".\n", stderr);
      bad = true;
    }
  }
  if (bad) std::exit(127);

  OptionParser* p = nullptr;
  for (int i = 0; i < 2 && !p; i++) {
    if (!BuiltinInUse[i]) {
      BuiltinInUse[i] = true;
      p = &BuiltinParsers[i];
    }
  }
  if (!p) {
    p = new (std::nothrow) OptionParser;
    if (!p) {
      errno = ENOMEM;
      std::perror("Unable to allocate space for options-structure.");
      std::exit(127);
    }
  }
  // A built-in slot still holds its last user's state, so everything is reset here.
  p->mode = 0;
  p->index = 0;
  p->specs = specs;
  p->cursor = nullptr;
  p->list_option = nullptr;

  if (!name) name = "";
  const char* slash = std::strrchr(name, '/');
  if (slash) name = slash + 1;
  std::size_t length = std::strlen(name);
  if (length > OPTION_NAME_MAX) length = OPTION_NAME_MAX;
  std::memcpy(p->program_name, name, length);
  p->program_name[length] = '\0';
  return p;
}

int option_parser_next(OptionParser* p, int count, const char* const* args, const char** value) {
  const char* ignored = nullptr;
  if (!value) value = &ignored;
  *value = nullptr;
  if (!p) return 0;

  // The rest of a cluster comes before any new word.
  if (p->cursor && *p->cursor) return short_step(p, count, args, value);
  p->cursor = nullptr;
  if (!word_available(p, count, args)) {
    p->list_option = nullptr;
    return 0;
  }
  const char* word = args[p->index];
  if (std::strcmp(word, "--") == 0) {
    p->index++;
    p->list_option = nullptr;
    return 0;
  }
  // A lone "-" is a positional word (conventionally standard input) whether or
  // not a list is being read; it has no letter for the short-option step.
  if (std::strcmp(word, "-") == 0) {
    p->list_option = nullptr;
    return 0;
  }
  // A plain word ends parsing unless a list option is open; then it is another value, returned
  // under that option's letter.
  if (!p->list_option && (word[0] != '-' || word[1] == '\0')) return 0;

  // Moved on before the steps run, since they look for a separate value at the index.
  p->index++;
  if (word[0] == '-' && word[1] == '-') {
    p->cursor = word + 2;
    return long_step(p, count, args, value);
  }
  if (word[0] == '-') {
    p->cursor = word + 1;
    return short_step(p, count, args, value);
  }
  *value = word;
  return view_of(p->list_option).letter;
}

int option_parser_index(const OptionParser* p) { return p ? p->index : -1; }

int option_parser_usage(const OptionParser* p, const char* trailer, std::FILE* out) {
  if (!p || !out) return -1;
  if (table_empty(p)) return 1;
  std::fprintf(out, "usage: %s", p->program_name);
  std::size_t column = std::strlen(p->program_name) + 7;
  // Continuation lines start under the first item, one space after the program name.
  std::size_t indent = column + 1;
  for (int i = 0; p->specs[i]; i++) {
    // A leading '-' hides a spec from the usage text only; it still parses.
    if (p->specs[i][0] == '-') continue;
    SpecView v = view_of(p->specs[i]);
    place_item(item_length(v), i == 0 ? 78 : 79, indent, &column, out);
    print_item(v, out);
  }
  if (trailer) {
    place_item(std::strlen(trailer), 79, indent, &column, out);
    std::fputs(trailer, out);
  }
  std::fputc('\n', out);
  std::fflush(out);
  return 1;
}

void option_parser_free(OptionParser* p) {
  if (!p) return;
  for (int i = 0; i < 2; i++) {
    if (p == &BuiltinParsers[i]) {
      BuiltinInUse[i] = false;
      return;
    }
  }
  delete p;
}

// Sets one bit per word by its table position, up to 32: with "read", "write", "exec", the list
// "exec,read" gives 4 + 1 = 5. Repeats change nothing. An empty item fails, as in "read,,exec",
// and bits is written only on success. The bad word points into the list without its own
// terminator, hence the separate length.
int option_parser_words(const char* list, const char* const* words, std::uint32_t* bits,
                        const char** bad, int* bad_length) {
  if (!list || !words || !bits) return -1;
  std::uint32_t found = 0;
  const char* word = list;
  for (;;) {
    const size_t length = std::strcspn(word, ",");
    int index = -1;
    for (int i = 0; words[i] && i < 32 && index < 0; i++) {
      if (std::strlen(words[i]) == length && length > 0 && strncasecmp(words[i], word, length) == 0) index = i;
    }
    if (index < 0) {
      if (bad) *bad = word;
      if (bad_length) *bad_length = static_cast<int>(length);
      return -1;
    }
    found |= std::uint32_t{1} << index;
    if (word[length] == '\0') break;
    word += length + 1;
  }
  *bits = found;
  return 1;
}
