// Command-line option parser driven by a table of option specification texts.
//
// A spec is "[-]L[K[keyword]]": an optional leading "-" hides the option from the
// usage line, L is the option letter, K the kind ("|" or absent: flag, ":" required
// value, "?" optional value, "+" list with a required value, "*" list with an
// optional value) and the rest is the long keyword. The table is closed by a null
// entry and must outlive the parser.
//
// option_parser_next returns the option letter (1 to 255), 0 at the end of the
// options, or one of the OPTION_UNKNOWN_* / OPTION_AMBIGUOUS results below; the
// value it stores points into the caller's argument words, or is null.
#pragma once

#include <cstdint>
#include <cstdio>

#define OPTION_MODE_QUIET 0x01
#define OPTION_MODE_NESTED 0x10

#define OPTION_UNKNOWN_SHORT (-1)
#define OPTION_UNKNOWN_LONG (-2)
#define OPTION_AMBIGUOUS (-3)

// The longest program name kept for diagnostics and the usage line; longer
// names are cut.
#define OPTION_NAME_MAX 260

struct OptionParser {
  std::uint8_t mode;         // OPTION_MODE_* bits
  std::int32_t index;        // next word of the caller's list to examine
  const char* const* specs;  // the caller's table, closed by a null entry
  const char* cursor;        // rest of the word being taken apart, or null
  const char* list_option;   // spec of the list option whose value came last, or null
  char program_name[OPTION_NAME_MAX + 1];
};

// Checks the table and returns a new parser. A bad table is reported on the
// standard error stream and ends the process with status 127, as does a failed
// allocation. The program name is the text of name after its last "/".
OptionParser* option_parser_create(const char* name, const char* const* specs);

// Reads the next option from args (count words, the ones behind the program
// name). value may be null when the caller does not want the value.
int option_parser_next(OptionParser* parser, int count, const char* const* args,
                       const char** value);

// Index in args of the first word not consumed; -1 for a null parser.
int option_parser_index(const OptionParser* parser);

// Prints "usage: NAME [items...] trailer" wrapped before column 80, then a line
// break, and flushes the stream. trailer may be null. Returns 1, or -1 when
// parser or stream is null.
int option_parser_usage(const OptionParser* parser, const char* trailer, std::FILE* stream);

// Releases a parser; null is ignored.
void option_parser_free(OptionParser* parser);

// Reads a comma list such as "name,size" into bits: bit i for words[i] (a
// table closed by a null entry; letter case ignored). Returns 1; -1 when the
// list holds an empty word or one the table lacks, with *bad (when not null)
// pointing at that word in list and *bad_length (when not null) its length.
int option_parser_words(const char* list, const char* const* words, std::uint32_t* bits,
                        const char** bad, int* bad_length);
