/*
 * Checks the codecs against fixed vectors, by round trips and by the exact text of their errors.
 * Most tests walk a table of cases, with a trace that names the failing input. Expected values are
 * written out or derived without the codec under test, so an encoder and decoder that were wrong
 * in the same way would still be caught. Error positions and wording are compared in full, so a
 * change to either shows up here.
 */
#include "base/codec.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(Hex, EncodesAndDecodes) {
  EXPECT_EQ(HexEncode("foobar", HexCase::Upper), "666F6F626172");  // RFC 4648's base16 vector
  // The explicit length keeps the leading NUL in the view; the bytes from 0x80 up would show a
  // sign-extended shift.
  EXPECT_EQ(HexEncode(std::string_view("\x00\x7f\x80\xff", 4)), "007f80ff");
  EXPECT_EQ(HexEncode(""), "");
  EXPECT_EQ(HexDecode("666F6f626172").value(), "foobar");
  EXPECT_EQ(HexDecode("007F80fF").value(), std::string_view("\x00\x7f\x80\xff", 4));
  EXPECT_EQ(HexDecode("abc").error().Text(), "odd length hex string");
  EXPECT_EQ(HexDecode("0g").error().Text(), "invalid hex digit at input byte 1");
  EXPECT_EQ(HexDecode("x0").error().Text(), "invalid hex digit at input byte 0");
  // Covers all 256 bytes, so a lookup that took a negative char as its index would show.
  for (int v = 0; v < 256; v++) {
    const char c = static_cast<char>(v);
    const bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    EXPECT_EQ(HexValue(c) >= 0, digit) << v;
    if (digit) {
      // Decimal digits are the same in both cases, so only letters depend on this choice: "a" to
      // "f" sort after the upper-case ones.
      EXPECT_EQ(HexDigit(unsigned(HexValue(c)), c >= 'a' ? HexCase::Lower : HexCase::Upper), c);
    }
  }
}

// RFC 4648's test vectors in each form, and both alphabets apart.
TEST(Base64, Vectors) {
  struct Case {
    std::string_view raw, std, rawURL;
  };
  // Only the Std and RawURL texts are spelled out; the other two forms are derived below. The
  // bytes fb ff split into 62, 63 and 60, so both symbols that differ between the alphabets
  // appear.
  for (const Case& c : {Case{"", "", ""}, Case{"f", "Zg==", "Zg"}, Case{"fo", "Zm8=", "Zm8"},
                        Case{"foo", "Zm9v", "Zm9v"}, Case{"foob", "Zm9vYg==", "Zm9vYg"},
                        Case{"fooba", "Zm9vYmE=", "Zm9vYmE"}, Case{"foobar", "Zm9vYmFy", "Zm9vYmFy"},
                        Case{"\xfb\xff", "+/8=", "-_8"}, Case{"\xfb\xef\xbe", "++++", "----"},
                        Case{std::string_view("\x89PNG\r\n\x1a\n\0\xff", 10), "iVBORw0KGgoA/w==", "iVBORw0KGgoA_w"}}) {
    SCOPED_TRACE(c.std);
    std::string url(c.std), rawStd(c.std);
    for (char& ch : url) ch = ch == '+' ? '-' : ch == '/' ? '_' : ch;
    // For the empty text find_last_not_of gives npos, and npos + 1 wraps to 0, which erase accepts
    // on an empty string.
    rawStd.erase(rawStd.find_last_not_of('=') + 1);
    EXPECT_EQ(Base64Encode(c.raw), c.std);
    EXPECT_EQ(Base64Encode(c.raw, Base64::URL), url);
    EXPECT_EQ(Base64Encode(c.raw, Base64::RawStd), rawStd);
    EXPECT_EQ(Base64Encode(c.raw, Base64::RawURL), c.rawURL);
    EXPECT_EQ(Base64Decode(c.std).value(), c.raw);
    EXPECT_EQ(Base64Decode(url, Base64::URL).value(), c.raw);
    EXPECT_EQ(Base64Decode(rawStd, Base64::RawStd).value(), c.raw);
    EXPECT_EQ(Base64Decode(c.rawURL, Base64::RawURL).value(), c.raw);
  }
}

TEST(Base64, DecodeIsStrictAndNamesTheByte) {
  // Line breaks are skipped between groups and also after the padding.
  EXPECT_EQ(Base64Decode("Zm9v\r\nYmFy").value(), "foobar");
  EXPECT_EQ(Base64Decode("Zm9vYg==\n").value(), "foob");
  EXPECT_EQ(Base64Decode("Zh==").value(), "f");  // bits past the last byte are dropped
  struct Case {
    std::string_view text;
    Base64 form;
    size_t at;
  };
  // The position is the offending byte, or the length when the fault shows only at the end.
  // "Zm9vYg=" has two symbols and one "=" in its last group, three in all, so it fails at 7; in
  // "Zm9vYg===" the third "=" itself is refused, at 8.
  for (const Case& c : {Case{"Zm9vYg", Base64::Std, 6},       // padding missing
                        Case{"Zm9vYg=", Base64::Std, 7},
                        Case{"Zm9vYg===", Base64::Std, 8},
                        Case{"Zm9vYmFy==", Base64::Std, 10},  // padding after a whole group
                        Case{"=", Base64::Std, 1},
                        Case{"Zm9v!mFy", Base64::Std, 4},
                        Case{"Zm=vYmFy", Base64::Std, 3},     // a symbol after the padding
                        Case{"Zg=a", Base64::Std, 3},
                        Case{"Zm 9v", Base64::Std, 2},
                        Case{"-_8=", Base64::Std, 0},         // the other alphabet
                        Case{"+/8=", Base64::URL, 0},
                        Case{"+/8", Base64::RawURL, 0},
                        Case{"Zg==", Base64::RawStd, 2},      // no padding in the Raw forms
                        Case{"Zm9vY", Base64::RawStd, 5}}) {  // one symbol cannot make a byte
    SCOPED_TRACE(c.text);
    auto got = Base64Decode(c.text, c.form);
    // An assertion, not an expectation: error() below may be asked only of a failed result, so the
    // test ends here if decoding succeeded.
    ASSERT_FALSE(got.has_value()) << *got;
    EXPECT_EQ(got.error().Text(), "illegal base64 data at input byte " + std::to_string(c.at));
  }
}

TEST(URLEscape, PathSegmentsAndQueries) {
  struct Case {
    std::string_view in, segment, query;
  };
  // The columns part where the rules do: a blank is "%20" in a segment but "+" in a query, and
  // "$&+=:@" stays only in a segment. Dots stay in both, so "../" is disarmed by its slash alone,
  // as "..%2F".
  for (const Case& c : {Case{"plain-_.~AZaz09", "plain-_.~AZaz09", "plain-_.~AZaz09"},
                        Case{"../oauth/token?x", "..%2Foauth%2Ftoken%3Fx", "..%2Foauth%2Ftoken%3Fx"},
                        Case{"a b+c", "a%20b+c", "a+b%2Bc"},
                        Case{"$&+=:@", "$&+=:@", "%24%26%2B%3D%3A%40"},
                        Case{"!*'();,#[]%", "%21%2A%27%28%29%3B%2C%23%5B%5D%25", "%21%2A%27%28%29%3B%2C%23%5B%5D%25"},
                        Case{"caf\xc3\xa9\x7f", "caf%C3%A9%7F", "caf%C3%A9%7F"},
                        Case{std::string_view("\0", 1), "%00", "%00"}}) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(EscapePathSegment(c.in), c.segment);
    EXPECT_EQ(EscapeQuery(c.in), c.query);
    // Starting from a filled string shows that the call appends and does not overwrite.
    std::string appended = "k=";
    AppendQueryEscaped(appended, c.in);
    EXPECT_EQ(appended, "k=" + std::string(c.query));
    EXPECT_EQ(PercentDecode(c.query, true).value(), c.in);
    // A segment keeps "+" as itself, so it must be decoded with false; with true, "a%20b+c" would
    // come back as "a b c".
    EXPECT_EQ(PercentDecode(c.segment, false).value(), c.in);
  }
}

TEST(URLEscape, PercentDecode) {
  // An escaped plus stays a plus whatever the flag says; only a bare one turns into a blank.
  EXPECT_EQ(PercentDecode("a+b%2b%2B", true).value(), "a b++");
  EXPECT_EQ(PercentDecode("a+b%2b", false).value(), "a+b+");
  // The result is raw bytes: the lone e9 is not valid UTF-8 and still passes through unchanged.
  EXPECT_EQ(PercentDecode("%e9%C3%A9", false).value(), "\xe9\xc3\xa9");
  struct Case {
    std::string_view in, message;
  };
  // The message quotes the "%" and up to two bytes after it, whatever they are: "%zz!" loses its
  // "!", "%%41" is cut to "%%4", and "ab%4" shows just the two bytes left.
  for (const Case& c : {Case{"%", R"(invalid URL escape "%")"}, Case{"ab%4", R"(invalid URL escape "%4")"},
                        Case{"%zz!", R"(invalid URL escape "%zz")"}, Case{"%4g", R"(invalid URL escape "%4g")"},
                        Case{"%%41", R"(invalid URL escape "%%4")"}}) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(PercentDecode(c.in, true).error().Text(), c.message);
  }
}

}  // namespace
}  // namespace vesk
