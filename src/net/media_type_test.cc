#include "net/media_type.h"

#include <gtest/gtest.h>

namespace vesk::net {
namespace {

TEST(MediaType, Parameters) {
  auto m = ParseMediaType(R"(Attachment; FileName="a \"b\".zip"; size=12)");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->type, "attachment");
  EXPECT_EQ(m->params["filename"], "a \"b\".zip");
  EXPECT_EQ(m->params["size"], "12");

  // The extended form wins over the plain one, in either order.
  m = ParseMediaType("attachment; filename*=UTF-8''caf%C3%A9.zip; filename=\"cafe.zip\"");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->params["filename"], "caf\xc3\xa9.zip");
  // Continuations join in order.
  m = ParseMediaType("attachment; filename*1=\"-two.zip\"; filename*0*=utf-8''one%20");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->params["filename"], "one -two.zip");
  // An unknown charset leaves the plain name.
  m = ParseMediaType("attachment; filename*=ISO-8859-1''x%E9.zip; filename=x.zip");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->params["filename"], "x.zip");
  EXPECT_TRUE(ParseMediaType("text/plain;").has_value());

  // A malformed escape leaves the extended form out.
  m = ParseMediaType("attachment; filename*=UTF-8''a%zz.zip; filename=b.zip");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->params["filename"], "b.zip");

  struct Bad {
    std::string_view value, message;
  };
  for (const Bad& c : {Bad{"", "mime: expected token after slash"},
                       Bad{"attachment filename=a", "mime: expected token after slash"},
                       Bad{"a/b/c", "mime: expected token after slash"},
                       Bad{"attachment; filename", "mime: invalid media parameter"},
                       Bad{"attachment; filename=\"open", "mime: invalid media parameter"},
                       Bad{"attachment; =x", "mime: invalid media parameter"},
                       Bad{"attachment; filename=\"a\r\nb\"", "mime: invalid media parameter"},
                       Bad{"attachment; filename=a; filename=b", "mime: duplicate parameter name"}}) {
    SCOPED_TRACE(std::string(c.value));
    auto got = ParseMediaType(c.value);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), c.message);
  }
}

TEST(MediaType, AttachmentName) {
  struct Case {
    std::string_view header, name;
  };
  for (const Case& c : {
           Case{"attachment; filename=\"blog-v3.zip\"", "blog-v3.zip"},
           Case{"attachment; filename=site.zip", "site.zip"},
           Case{"attachment; filename=\"../../etc/cron.zip\"", "cron.zip"},
           Case{"attachment; filename=\"..\\\\..\\\\evil.zip\"", "evil.zip"},
           Case{"attachment; filename=\"dir\\\\sub\\\\x.zip\"", "x.zip"},
           Case{"attachment; filename*=UTF-8''%2E%2E%2Fup.zip", "up.zip"},
           Case{"attachment; filename=\"..\"", ""},
           Case{"attachment; filename=\"/\"", ""},
           Case{"attachment; filename=\"a/..\"", ""},
           Case{"attachment; filename=.bashrc", ""},
           Case{"attachment; filename=\"x/.profile\"", ""},
           Case{"attachment; filename*=UTF-8''a%07b.zip", ""},
           Case{"attachment", ""},
           Case{"", ""},
           Case{"attachment; filename=\"broken", ""},
           // Names a terminal would show as another, or that some system
           // cannot hold as a plain file of the working directory.
           Case{"attachment; filename*=UTF-8''a%C2%9Bb.zip", ""},
           Case{"attachment; filename*=UTF-8''evil%E2%80%AEpiz.exe", ""},
           Case{"attachment; filename*=UTF-8''x%E2%81%A6y.zip", ""},
           Case{"attachment; filename*=UTF-8''bad%FFname.zip", ""},
           Case{"attachment; filename=\"C:evil.zip\"", ""},
           Case{"attachment; filename=\"site.zip:hidden\"", ""},
           Case{"attachment; filename=\"a<b>.zip\"", ""},
           Case{"attachment; filename=\"a|b?.zip\"", ""},
           Case{"attachment; filename*=UTF-8''a%22b.zip", ""},
           Case{"attachment; filename=\"site.zip.\"", ""},
           Case{"attachment; filename=\"site.zip \"", ""},
           Case{"attachment; filename=CON", ""},
           Case{"attachment; filename=nul.zip", ""},
           Case{"attachment; filename=\"Com1.tar.gz\"", ""},
           Case{"attachment; filename=lpt9", ""},
           Case{"attachment; filename=com10.zip", "com10.zip"},
           Case{"attachment; filename=console.zip", "console.zip"},
           Case{"attachment; filename*=UTF-8''caf%C3%A9-%E6%97%A5.zip", "caf\u00e9-\u65e5.zip"},
       }) {
    SCOPED_TRACE(std::string(c.header));
    EXPECT_EQ(AttachmentName(c.header), c.name);
  }
}

}  // namespace
}  // namespace vesk::net
