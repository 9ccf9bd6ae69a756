/*
 * Tests the parsing of multipart/form-data bodies into fields and files. ParseMultipartForm takes
 * the boundary from the Content-Type header and splits the body by it; a part with a filename is
 * found through File and one without through Value. Failures are told apart by their message.
 */
#include <gtest/gtest.h>

#include "core/http/multipart.hpp"

namespace dorvex::http {
namespace {

// The boundary parameter is passed as raw header text, so a test can quote it or leave it out.
Request multipart(std::string boundary_param, std::string body) {
  Request req;
  req.method = "POST";
  req.headers.Set("Content-Type", "multipart/form-data; " + boundary_param);
  req.body = std::move(body);
  return req;
}

TEST(MultipartTest, FieldsAndFiles) {
  std::string photo(3 << 20, '\xff');  // binary data with CR and LF inside
  // A line break inside the data must not end the part; only one followed by the boundary does.
  photo[100] = '\r';
  photo[101] = '\n';
  std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"side\"\r\n\r\nfront\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"photo\"; filename=\"card 1.jpg\"\r\n"
      "Content-Type: image/jpeg\r\n\r\n" +
      photo + "\r\n--XyZ--\r\n";
  auto form = ParseMultipartForm(multipart("boundary=XyZ", body));
  ASSERT_TRUE(form) << form.error().message;
  EXPECT_EQ(form->Value("side"), "front");
  const FormFile* file = form->File("photo");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->filename, "card 1.jpg");
  EXPECT_EQ(file->content_type, "image/jpeg");
  EXPECT_EQ(file->data, photo);
  // A missing file is a null pointer, so callers have to check before use.
  EXPECT_EQ(form->File("missing"), nullptr);
}

TEST(MultipartTest, QuotedBoundaryAndEmptyValue) {
  // The closing boundary is accepted without a final line break.
  auto form = ParseMultipartForm(multipart(
      "boundary=\"a b\"", "--a b\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\n\r\n--a b--"));
  ASSERT_TRUE(form) << form.error().message;
  EXPECT_EQ(form->Value("note"), "");
}

TEST(MultipartTest, Failures) {
  Request json;
  json.headers.Set("Content-Type", "application/json");
  EXPECT_EQ(ParseMultipartForm(json).error().message,
            "request Content-Type isn't multipart/form-data");
  EXPECT_EQ(ParseMultipartForm(multipart("charset=utf-8", "")).error().message,
            "no multipart boundary param in Content-Type");
  // The part opens properly but no boundary follows, so the body counts as cut off and yields no
  // partial form.
  EXPECT_EQ(ParseMultipartForm(multipart("boundary=B", "--B\r\nContent-Disposition: form-data; "
                                                       "name=\"x\"\r\n\r\nunterminated"))
                .error()
                .message,
            "multipart: NextPart: EOF");
}

}  // namespace
}  // namespace dorvex::http
