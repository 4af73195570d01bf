/*
 * Splits network-description text into pieces and turns engine values into text. TokenizeString
 * walks the input byte by byte, tracking an open quote so that delimiters inside it do not split,
 * and passes each piece to TrimSpaces when trimming or skipping empties is asked for.
 * ParseIdValueList builds on TokenizeString to read "id value" items into a map. The remaining
 * functions are independent formatters for numbers, types, dims and ruled tables.
 */
#include "engine/core/string_utils.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <sstream>

namespace vekliveness {
namespace {

// Longest piece kept; anything past this length is dropped from the piece, not moved into a new
// one.
constexpr size_t kMaxPieceBytes = 4095;

bool IsQuote(unsigned char c) { return c == '\'' || c == '"'; }

// A double-byte character starts at p: top bit set, not 0xFF, followed by non-NUL.
bool StartsDoubleByte(const unsigned char* p) { return (p[0] & 0x80) && p[0] != 0xFF && p[1] != 0; }

}  // namespace

void TrimSpaces(std::string* piece, bool double_byte) {
  if (piece == nullptr) return;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(piece->c_str());
  const size_t size = piece->size();
  // first stays npos until a non-blank is seen and last_end is one past the last non-blank, so a
  // piece made only of blanks ends up empty.
  size_t first = std::string::npos;
  size_t last_end = 0;
  size_t pos = 0;
  while (pos < size) {
    // A double-byte pair is taken whole so its second byte is never judged as a blank; the pos + 1
    // < size test makes a lone lead byte at the very end count as a single byte.
    if (double_byte && pos + 1 < size && StartsDoubleByte(bytes + pos)) {
      if (!(bytes[pos] == 0xA1 && bytes[pos + 1] == 0xA1)) {
        if (first == std::string::npos) first = pos;
        last_end = pos + 2;
      }
      pos += 2;
    } else {
      // Bytes 0x00..0x20 are blanks and anything above is kept; e.g. "  ab \t" gives first 2 and
      // last_end 4, leaving "ab".
      if (bytes[pos] > 0x20) {
        if (first == std::string::npos) first = pos;
        last_end = pos + 1;
      }
      ++pos;
    }
  }
  if (first == std::string::npos) {
    piece->clear();
  } else {
    *piece = piece->substr(first, last_end - first);
  }
}

Status TokenizeString(const char* text, std::vector<std::string>* pieces,
                      const char* delimiters, bool trim, bool skip_empty, bool quotes,
                      bool strip_quotes, bool double_byte) {
  // Null or empty text, or a null output vector, returns OK without touching pieces.
  if (text == nullptr || text[0] == '\0' || pieces == nullptr) return Status(VEK_OK, "OK");
  if (delimiters == nullptr) delimiters = "";
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* start = p;
  bool in_quote = false;
  unsigned char quote_char = 0;
  bool quote_closed = false;
  for (;;) {
    const unsigned char c = *p;
    // A double-byte pair is skipped whole, so neither byte can act as a quote or a delimiter;
    // StartsDoubleByte needs a non-NUL second byte, so a pair never swallows the terminator.
    if (double_byte && StartsDoubleByte(p)) {
      p += 2;
      continue;
    }
    if (quotes) {
      // The opening quote is stepped over so it is not also tested as the closing one; start still
      // points at it, so it stays in the piece until strip_quotes removes it.
      if (!in_quote && IsQuote(c)) {
        in_quote = true;
        quote_char = c;
        ++p;
        continue;
      }
      // The closing quote falls through to the delimiter test; quote_closed lets strip_quotes drop
      // the piece's last character even when that character is not the quote.
      if (in_quote && c == quote_char) {
        in_quote = false;
        quote_closed = true;
      }
    }
    // The text's terminating NUL always ends the last piece, so an unclosed quote simply runs to
    // the end of the text.
    const bool ends = c == '\0' || (!in_quote && std::strchr(delimiters, c) != nullptr);
    if (ends) {
      const size_t length = std::min(static_cast<size_t>(p - start), kMaxPieceBytes);
      std::string piece(reinterpret_cast<const char*>(start), length);
      // Example with delimiter ',': 'a,b',c gives the piece 'a,b' (the comma sits inside the
      // quote), stripped to a,b, and then c.
      if (quotes && strip_quotes && length > 0 && IsQuote(static_cast<unsigned char>(piece[0]))) {
        const char first = piece[0];
        const char last = piece[length - 1];
        piece.erase(0, 1);
        if (!piece.empty() && (last == first || quote_closed)) piece.pop_back();
      }
      // Reset after each non-empty piece so a closed quote does not affect the next piece.
      if (quotes && length > 0) quote_closed = false;
      // The next piece begins just after the delimiter byte.
      start = p + 1;
      // skip_empty also trims, so a piece of only blanks counts as empty and is dropped.
      if (trim || skip_empty) TrimSpaces(&piece, double_byte);
      if (!(skip_empty && piece.empty())) pieces->push_back(piece);
      if (c == '\0') break;
    }
    ++p;
  }
  return Status(VEK_OK, "OK");
}

Status TokenizeString(const char* text, std::vector<std::string>& pieces,
                      const char* delimiters, bool trim, bool skip_empty, bool quotes,
                      bool strip_quotes, bool double_byte) {
  return TokenizeString(text, &pieces, delimiters, trim, skip_empty, quotes, strip_quotes,
                        double_byte);
}

Status ParseIdValueList(const std::vector<std::string>& items, std::map<int, std::string>* out,
                        const char* delimiters) {
  if (out == nullptr) return Status(VEKERR_PARAM_ERR, "split param list failed");
  for (const std::string& item : items) {
    std::vector<std::string> pieces;
    // Pieces are trimmed but empties are kept, so "5," splits into "5" and "" and is accepted with
    // an empty value.
    TokenizeString(item.c_str(), &pieces, delimiters, true, false, false, true, false);
    if (pieces.size() != 2) return Status(VEKERR_PARAM_ERR, "split param list failed");
    errno = 0;
    // strtoll reads a leading decimal number and gives 0 for non-numeric text, so "x" is stored
    // under id 0.
    long long id = std::strtoll(pieces[0].c_str(), nullptr, 10);
    // Clamped to int range first; then -23305 becomes 5 and -23300 becomes 0.
    id = std::max<long long>(std::min<long long>(id, INT_MAX), INT_MIN);
    if (id <= -23300) id = -id - 23300;
    (*out)[static_cast<int>(std::min<long long>(id, INT_MAX))] = pieces[1];
  }
  return Status(VEK_OK, "OK");
}

std::string DoubleToFixedText(double value) {
  std::ostringstream out;
  out << std::fixed << std::setprecision(3) << value;
  return out.str();
}

std::string DoubleToTextOrEmpty(double value) {
  return value == 0 ? std::string() : DoubleToFixedText(value);
}

std::string FloatToString(float value) {
  std::ostringstream out;
  out << std::showpoint << value;
  return out.str();
}

std::string DecimalText(int value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

std::string MatTypeToString(MatType mat_type) {
  switch (mat_type) {
    case N8UC3: return "N8UC3";
    case N8UC4: return "N8UC4";
    case NGRAY: return "NGRAY";
    case NNV21: return "NNV21";
    case NNV12: return "NNV12";
    case NCHW_FLOAT: return "NCHW_FLOAT";
    case NC_INT32: return "NC_INT32";
    case RESERVED_BFP16_TEST: return "RESERVED_BFP16_TEST";
    case RESERVED_FP16_TEST: return "RESERVED_FP16_TEST";
    case RESERVED_INT8_TEST: return "RESERVED_INT8_TEST";
  }
  // Reached for any value that is not one of the listed enumerators, such as a cast integer.
  return "INVALID Mat Type";
}

std::string DimsToString(const DimsVector& dims) {
  std::string out = "[";
  for (size_t i = 0; i < dims.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(dims[i]);
  }
  return out + "]";
}

std::string FormatTable(const std::string& title, const std::vector<std::string>& header,
                        const std::vector<std::vector<std::string>>& rows) {
  // No header means no columns, so nothing is drawn even when rows are given.
  if (header.empty()) return std::string();
  const size_t columns = header.size();
  std::vector<size_t> widths(columns);
  for (size_t i = 0; i < columns; ++i) {
    widths[i] = header[i].size();
    for (const auto& row : rows) {
      // Cells beyond the header count are ignored, and short rows do not narrow a column.
      if (i < row.size()) widths[i] = std::max(widths[i], row[i].size());
    }
  }
  // Each column takes its width plus a space before and " |" after, plus one leading "|"; widths 3
  // and 5 give a 15-character rule.
  size_t rule_length = 3 * columns + 1;
  for (size_t width : widths) rule_length += width;
  const std::string rule = std::string(rule_length, '-') + "\n";
  auto row_line = [&](const std::vector<std::string>& cells) {
    std::ostringstream line;
    line << "|";
    for (size_t i = 0; i < columns; ++i) {
      // setw right-aligns each cell to its column width; missing cells print as blanks.
      line << " " << std::setw(static_cast<int>(widths[i])) << (i < cells.size() ? cells[i] : "")
           << " |";
    }
    line << "\n";
    return line.str();
  };
  std::ostringstream out;
  out << rule;
  // The title is right-aligned in a field of half the rule plus half its own length: a
  // 15-character rule and a 5-character title give a field of 9, so 4 leading spaces.
  out << std::setw(static_cast<int>(rule_length / 2 + title.size() / 2)) << title << "\n";
  out << rule << row_line(header) << rule;
  for (const auto& row : rows) out << row_line(row);
  out << rule;
  return out.str();
}

std::string UcharToString(const unsigned char* bytes, int length) {
  if (bytes == nullptr || length <= 0) return std::string();
  return std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
}

}  // namespace vekliveness
