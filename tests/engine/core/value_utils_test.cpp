/*
 * Pins the behaviour of the engine's value helpers: data type sizes and names, shape products and
 * comparisons, reshape inference, string tokenizing and trimming, id=value list parsing and text
 * formatting. Each test feeds in edge inputs, such as empty, negative, out-of-range or overflowing
 * values, and states what the helpers return for them, so the expectations also serve as the rules
 * callers rely on.
 */
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <string>
#include <vector>

#include "engine/core/data_type_utils.h"
#include "engine/core/dims_utils.h"
#include "engine/core/string_utils.h"

namespace vekliveness {
namespace {

// Type 6 has a size but no name. Types outside the table report -1 bytes and an empty name.
// SaturateCast clamps a 64-bit value to the int range.
TEST(DataTypeUtilsTest, SizesAndNames) {
  const struct {
    int type;
    int bytes;
    const char* name;
  } cases[] = {{0, 4, "float"}, {1, 2, "half"}, {2, 1, "int8"}, {3, 4, "int32"},
               {4, 2, "bfp16"}, {5, 8, "int64"}, {6, 4, ""},    {7, -1, ""},
               {-1, -1, ""},    {1000, -1, ""}};
  for (const auto& c : cases) {
    EXPECT_EQ(DataTypeUtils::GetBytesSize(static_cast<DataType>(c.type)), c.bytes) << c.type;
    EXPECT_EQ(DataTypeUtils::GetDataTypeString(static_cast<DataType>(c.type)), c.name);
  }
  EXPECT_EQ(DataTypeUtils::SaturateCast(3000000000LL), INT_MAX);
  EXPECT_EQ(DataTypeUtils::SaturateCast(-3000000000LL), INT_MIN);
  EXPECT_EQ(DataTypeUtils::SaturateCast(-7), -7);
}

// Count multiplies the extents from start up to end, with end clamped to the rank. For {2,3,4},
// starting at 1 gives 3*4 = 12 and the range 0..2 gives 6. A start at or past the rank, or an
// empty shape, gives 1, and negative extents multiply through, so {2,-3} gives -6.
TEST(DimsUtilsTest, Count) {
  EXPECT_EQ(DimsVectorUtils::Count({2, 3, 4}, 1), 12);
  EXPECT_EQ(DimsVectorUtils::Count({2, 3, 4}, 0, 7), 24);
  EXPECT_EQ(DimsVectorUtils::Count({2, 3, 4}, 0, 2), 6);
  EXPECT_EQ(DimsVectorUtils::Count({2, 3, 4}, 3), 1);
  EXPECT_EQ(DimsVectorUtils::Count({}), 1);
  EXPECT_EQ(DimsVectorUtils::Count({2, -3}), -6);
  // Products past the int range are flagged instead of wrapping.
  EXPECT_EQ(DimsVectorUtils::Count({65536, 65536}), -1);
  EXPECT_EQ(DimsVectorUtils::Count({2, 3}, 5), 1);
}

// CheckedCount rejects any product above INT_MAX: 65536 * 32768 = 2^31, which is one past it. A
// negative extent also fails, while an empty shape counts as 1; for example, 1*3*224*224 = 150528.
TEST(DimsUtilsTest, CheckedCountRejectsNegativeAndOverflow) {
  int64_t count = 0;
  EXPECT_EQ(DimsVectorUtils::CheckedCount({1, 3, 224, 224}, &count), VEK_OK);
  EXPECT_EQ(count, 150528);
  EXPECT_EQ(DimsVectorUtils::CheckedCount({65536, 32768}, &count), VEKERR_PARAM_ERR);
  EXPECT_EQ(DimsVectorUtils::CheckedCount({INT_MAX, INT_MAX, INT_MAX}, &count), VEKERR_PARAM_ERR);
  EXPECT_EQ(DimsVectorUtils::CheckedCount({4, -1}, &count), VEKERR_PARAM_ERR);
  EXPECT_EQ(DimsVectorUtils::CheckedCount({}, &count), VEK_OK);
  EXPECT_EQ(count, 1);
}

// Max and Min compare element by element where both shapes have entries and take the rest from the
// longer shape, so {1,9} and {4,2,7} give {4,9,7}. The optional start and end bound the compared
// range. Entries outside that range come from one of the operands, and the expectations fix which
// one in each case.
TEST(DimsUtilsTest, MaxMinEqual) {
  EXPECT_EQ(DimsVectorUtils::Max({1, 9}, {4, 2, 7}), (DimsVector{4, 9, 7}));
  EXPECT_EQ(DimsVectorUtils::Min({1, 9}, {4, 2, 7}), (DimsVector{1, 2, 7}));
  EXPECT_EQ(DimsVectorUtils::Min({1, 9}, {4, 2, 7}, 2), (DimsVector{1, 9}));
  EXPECT_EQ(DimsVectorUtils::Max({1, 9}, {4, 2, 7}, 2), (DimsVector{4, 2, 7}));
  EXPECT_EQ(DimsVectorUtils::Max({1, 9, 3}, {4, 2, 7}, 0, 1), (DimsVector{4, 9, 3}));
  EXPECT_EQ(DimsVectorUtils::Min({5, 5}, {1, 1}, 2), (DimsVector{1, 1}));  // b when equal ranks
  // Equal needs equal ranks and matching entries within the range. A start at the rank makes the
  // result false even for identical shapes.
  EXPECT_TRUE(DimsVectorUtils::Equal({}, {}));
  EXPECT_FALSE(DimsVectorUtils::Equal({1, 2}, {1, 2, 3}));
  EXPECT_TRUE(DimsVectorUtils::Equal({1, 2}, {1, 3}, 0, 1));
  EXPECT_FALSE(DimsVectorUtils::Equal({1, 2}, {1, 3}));
  EXPECT_FALSE(DimsVectorUtils::Equal({1, 2}, {1, 2}, 2));
}

TEST(DimsUtilsTest, GetDimAndCoordinates) {
  // GetDim returns 1 for an index past either end of the shape.
  EXPECT_EQ(DimsFunctionUtils::GetDim({5, 6}, 2), 1);
  EXPECT_EQ(DimsFunctionUtils::GetDim({5, 6}, -1), 1);
  EXPECT_EQ(DimsFunctionUtils::GetDim({5, 6}, 1), 6);
  const DimsVector dims = {2, 3, 4};
  // Coordinates are row-major: 23 = 1*12 + 2*4 + 3 gives {1,2,3}, and every index from 0 to 23
  // round-trips.
  for (int index = 0; index < 24; ++index) {
    const DimsVector coordinates = IndexToDimsCoordinates(dims, index);
    EXPECT_EQ(DimsCoordinatesToIndex(dims, coordinates), index);
  }
  EXPECT_EQ(IndexToDimsCoordinates(dims, 23), (DimsVector{1, 2, 3}));
}

TEST(DimsUtilsTest, Reshape) {
  Status status;
  // A 0 in the new shape copies the input's extent at that place, and a -1 takes whatever is left
  // of the element count: 24 / 2 = 12 gives {2,12}. A null status pointer is accepted.
  EXPECT_EQ(DimsFunctionUtils::Reshape({2, 3, 4}, {0, -1}, 0, 2, &status), (DimsVector{2, 12}));
  EXPECT_EQ(status, VEK_OK);
  EXPECT_EQ(DimsFunctionUtils::Reshape({2, 3, 4}, {6, 4}, 0, 2, nullptr), (DimsVector{6, 4}));
  EXPECT_EQ(DimsFunctionUtils::Reshape({2, 3, 4}, {-1}, 1, 1, &status), (DimsVector{2, 12}));

  // Two -1 entries cannot both be inferred, so the result is empty and the status carries the
  // error.
  EXPECT_TRUE(DimsFunctionUtils::Reshape({2, 3, 4}, {-1, -1}, 0, 2, &status).empty());
  EXPECT_EQ(status, VEKERR_PARAM_ERR);
  EXPECT_EQ(status.message(), "reshape param size error");

  status = Status();
  // Inference divides without checking the remainder: 24 / 5 = 4, and the status stays OK.
  EXPECT_EQ(DimsFunctionUtils::Reshape({2, 3, 4}, {5, -1}, 0, 2, &status), (DimsVector{5, 4}));
  EXPECT_EQ(status, VEK_OK);
  // Here 6 / 7 = 0 leaves a zero extent. The shape still comes back, and the status message
  // reports the zero.
  EXPECT_EQ(DimsFunctionUtils::Reshape({2, 3}, {7, -1}, 0, 2, &status), (DimsVector{7, 0}));
  EXPECT_EQ(status.message(), "Error: blob shape is zero");
  // A zero extent copied from an input of extent 0 makes the count zero.
  EXPECT_EQ(DimsFunctionUtils::Reshape({0, 3}, {0, -1}, 0, 2, &status), (DimsVector{0, 0}));
  EXPECT_EQ(status, VEKERR_NOT_IMPLEMENTED);
  // More axes than the shape holds, an axis past the input: no read out of bounds.
  EXPECT_EQ(DimsFunctionUtils::Reshape({2}, {3}, 3, 9, nullptr), (DimsVector{2, 1, 1, 3}));
}

// The columns are trim, skip_empty, quotes and strip_quotes; the double-byte flag is off. Adjacent
// or trailing delimiters give empty pieces unless skip_empty is set, and empty text gives no
// pieces. Quoting keeps delimiters inside a piece, and the quotes are removed only when
// strip_quotes is set. Every character of the delimiter string splits, and trimming removes tabs,
// newlines and carriage returns as well as spaces.
TEST(TokenizerTest, Pieces) {
  const struct {
    const char* text;
    const char* delimiters;
    bool trim, skip_empty, quotes, strip_quotes;
    std::vector<std::string> expected;
  } cases[] = {
      {"  a , b,,c  ", ",", true, false, false, true, {"a", "b", "", "c"}},
      {"  a , b,,c  ", ",", true, true, false, true, {"a", "b", "c"}},
      {"", ",", true, false, false, true, {}},
      {"a,b,", ",", false, false, false, true, {"a", "b", ""}},
      {"a,b,", ",", false, true, false, true, {"a", "b"}},
      {" a ,b", ",", false, false, false, false, {" a ", "b"}},
      {"x 'a b' y", " ", false, false, true, true, {"x", "a b", "y"}},
      {"'a,b',c", ",", false, false, true, false, {"'a,b'", "c"}},
      {"\"q\",r", ",", true, false, true, true, {"q", "r"}},
      {"a;b c", "; ", true, false, false, true, {"a", "b", "c"}},
      {"\t\n x\r", ",", true, false, false, true, {"x"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> pieces;
    EXPECT_EQ(TokenizeString(c.text, &pieces, c.delimiters, c.trim, c.skip_empty, c.quotes,
                             c.strip_quotes, false),
              VEK_OK);
    EXPECT_EQ(pieces, c.expected) << c.text;
  }
}

// The overload that takes the vector by reference appends after the pieces already there, and a
// piece longer than 4095 characters is cut to 4095.
TEST(TokenizerTest, AppendsAndCutsLongPieces) {
  std::vector<std::string> pieces = {"kept"};
  const std::string long_piece(5000, 'x');
  TokenizeString((long_piece + ",y").c_str(), pieces, ",", true, false, false, true, false);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0], "kept");
  EXPECT_EQ(pieces[1].size(), 4095u);
  EXPECT_EQ(pieces[2], "y");
  pieces.clear();
  // Null text is accepted and yields no pieces.
  EXPECT_EQ(TokenizeString(nullptr, &pieces, ",", true, false, false, true, false), VEK_OK);
  EXPECT_TRUE(pieces.empty());
}

TEST(TokenizerTest, DoubleByteCharactersAndIdeographicSpace) {
  // 0xB6 0x2C: the second byte is a comma, but with the double-byte flag the pair
  // is one character and does not split.
  std::vector<std::string> pieces;
  TokenizeString("a\xB6,b,c", &pieces, ",", false, false, false, false, true);
  EXPECT_EQ(pieces, (std::vector<std::string>{"a\xB6,b", "c"}));
  pieces.clear();
  // Without the flag, the same bytes split at the comma.
  TokenizeString("a\xB6,b,c", &pieces, ",", false, false, false, false, false);
  EXPECT_EQ(pieces, (std::vector<std::string>{"a\xB6", "b", "c"}));

  // With the flag on, TrimSpaces removes the two-byte space pairs and ASCII spaces at both ends.
  // The \xA1 after \xB0 belongs to that character, so only the final pair is removed. With the
  // flag off, the pair stays.
  std::string piece = "\xA1\xA1 x\xB0\xA1\xA1\xA1";
  TrimSpaces(&piece, true);
  EXPECT_EQ(piece, "x\xB0\xA1");
  piece = "\xA1\xA1";
  TrimSpaces(&piece, false);
  EXPECT_EQ(piece, "\xA1\xA1");
}

TEST(ParseIdValueListTest, IdsValuesAndFailures) {
  std::map<int, std::string> values;
  // Later duplicates overwrite earlier ones, so id 3 ends as w, and an id that is not a number
  // reads as 0. The negative ids land where the expected map shows.
  EXPECT_EQ(ParseIdValueList({"3=x", "-23302=y", "-23300=z", "3=w", "abc=v"}, &values, "="),
            VEK_OK);
  EXPECT_EQ(values, (std::map<int, std::string>{{0, "v"}, {2, "y"}, {3, "w"}}));

  values.clear();
  // An entry without the separator stops parsing with an error, and the entries before it are
  // kept.
  Status status = ParseIdValueList({"1=a", "3", "4=b"}, &values, "=");
  EXPECT_EQ(status, VEKERR_PARAM_ERR);
  EXPECT_EQ(status.message(), "split param list failed");
  EXPECT_EQ(values, (std::map<int, std::string>{{1, "a"}}));
  // An entry with more than one separator fails, an id past the int range is still accepted, and a
  // null map fails.
  EXPECT_EQ(ParseIdValueList({"1=a=b"}, &values, "="), VEKERR_PARAM_ERR);
  EXPECT_EQ(ParseIdValueList({"99999999999999=a"}, &values, "="), VEK_OK);
  EXPECT_EQ(ParseIdValueList({"1=a"}, nullptr, "="), VEKERR_PARAM_ERR);
}

// DoubleToFixedText gives three decimals and keeps the sign of a value that rounds to zero.
// DoubleToTextOrEmpty turns zero into empty text, and FloatToString shows six significant digits.
// Unknown mat types get a fixed invalid name. UcharToString keeps embedded NUL bytes and gives
// empty text for a length of zero or less.
TEST(TextHelpersTest, Values) {
  EXPECT_EQ(DoubleToFixedText(1.5), "1.500");
  EXPECT_EQ(DoubleToFixedText(-0.0004), "-0.000");
  EXPECT_EQ(DoubleToTextOrEmpty(0), "");
  EXPECT_EQ(DoubleToTextOrEmpty(2), "2.000");
  EXPECT_EQ(FloatToString(1.0f), "1.00000");
  EXPECT_EQ(FloatToString(0.125f), "0.125000");
  EXPECT_EQ(DecimalText(-42), "-42");
  EXPECT_EQ(MatTypeToString(N8UC3), "N8UC3");
  EXPECT_EQ(MatTypeToString(NC_INT32), "NC_INT32");
  EXPECT_EQ(MatTypeToString(RESERVED_INT8_TEST), "RESERVED_INT8_TEST");
  EXPECT_EQ(MatTypeToString(static_cast<MatType>(7)), "INVALID Mat Type");
  EXPECT_EQ(DimsToString({1, 3, 224, 224}), "[1, 3, 224, 224]");
  EXPECT_EQ(DimsToString({}), "[]");
  const unsigned char bytes[] = {'a', 0, 'b'};
  EXPECT_EQ(UcharToString(bytes, 3), std::string("a\0b", 3));
  EXPECT_EQ(UcharToString(bytes, 0), "");
  EXPECT_EQ(UcharToString(bytes, -2), "");
}

TEST(TextHelpersTest, FormatTable) {
  // With no headers and no rows, the table is empty text.
  EXPECT_EQ(FormatTable("t", {}, {}), "");
  const std::string table = FormatTable("Layers", {"name", "ms"}, {{"conv1", "1.5"}, {"a", "10"}});
  // widths 5 and 3: a rule of 3 * 2 + 8 + 1 = 15 dashes; the title right-aligned in
  // a field of 15 / 2 + 6 / 2 = 10.
  const std::string rule = std::string(15, '-') + "\n";
  EXPECT_EQ(table, rule + "    Layers\n" + rule + "|  name |  ms |\n" + rule +
                       "| conv1 | 1.5 |\n" + "|     a |  10 |\n" + rule);
  // Short rows are padded instead of read past their end.
  EXPECT_NE(FormatTable("x", {"a", "b"}, {{"1"}}).find("| 1 |   |"), std::string::npos);
}

}  // namespace
}  // namespace vekliveness
