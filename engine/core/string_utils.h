// Tokenizer of the network description and the engine's value-to-text helpers.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "engine/core/common.h"
#include "engine/core/status.h"

namespace vekliveness {

// Appends the pieces of `text` between any of the `delimiters` bytes to `pieces`
// (never clearing it); an empty or null text appends nothing. Pieces are cut to
// 4095 bytes. With trim or skip_empty set each piece is trimmed (TrimSpaces);
// skip_empty drops empty pieces. With quotes set, an apostrophe or a double quote
// opens a section, up to the same character, in which delimiters do not split;
// strip_quotes then drops the quote characters around a piece. With double_byte
// set, a byte 0x80..0xFE followed by a non-NUL byte is one character. Always OK.
Status TokenizeString(const char* text, std::vector<std::string>* pieces,
                      const char* delimiters, bool trim, bool skip_empty, bool quotes,
                      bool strip_quotes, bool double_byte);
Status TokenizeString(const char* text, std::vector<std::string>& pieces,
                      const char* delimiters, bool trim, bool skip_empty, bool quotes,
                      bool strip_quotes, bool double_byte);

// Removes leading and trailing blanks in place: bytes below 0x20 and the space;
// with double_byte also the ideographic space 0xA1 0xA1.
void TrimSpaces(std::string* piece, bool double_byte);

// Splits every item into exactly two pieces "id<delimiter>value" and stores value
// under the decimal id; an id of -23300 or less is stored under -id - 23300.
// An item that does not split into two gives 0x1000 "split param list failed".
Status ParseIdValueList(const std::vector<std::string>& items, std::map<int, std::string>* out,
                        const char* delimiters);

// Fixed notation with three decimals (1.5 gives "1.500").
std::string DoubleToFixedText(double value);
// Empty for 0, else DoubleToFixedText.
std::string DoubleToTextOrEmpty(double value);
// Six significant digits with the decimal point always shown (1 gives "1.00000").
std::string FloatToString(float value);
// The decimal text of the value.
std::string DecimalText(int value);
// "N8UC3", "N8UC4", ... or "INVALID Mat Type".
std::string MatTypeToString(MatType mat_type);
// "[1, 3, 224, 224]"; "[]" for no dims.
std::string DimsToString(const DimsVector& dims);
// A ruled text table with a centred title; see the implementation for the layout.
std::string FormatTable(const std::string& title, const std::vector<std::string>& header,
                        const std::vector<std::vector<std::string>>& rows);
// A string of `length` bytes from `bytes`; empty when the length is not positive or
// the pointer is null.
std::string UcharToString(const unsigned char* bytes, int length);

}  // namespace vekliveness
