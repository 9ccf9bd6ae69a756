// The web client's files: compressed copies chosen by Accept-Encoding.
#include <gtest/gtest.h>

#include "core/http/static_files.hpp"

namespace dorvex::http {
namespace {

// An empty want means the plain file. br comes before gzip when both are acceptable, and a weight
// of zero refuses a coding. An entry that names a coding outranks the wildcard: "br;q=0, *" gives
// gzip, and so does "*;q=0, gzip". Names and the q parameter are read without regard to case, and
// x-gzip counts as gzip.
TEST(PreferredEncodingTest, BrotliBeforeGzipAndZeroWeightsRefuse) {
  struct {
    const char* header;
    bool br;
    bool gz;
    const char* want;
  } cases[] = {
      {"gzip, deflate, br", true, true, "br"},
      {"gzip, deflate, br", false, true, "gzip"},
      {"gzip, deflate, br", true, false, "br"},
      {"gzip", true, true, "gzip"},
      {"br;q=0, gzip", true, true, "gzip"},
      {"br;q=0.000, gzip;q=0", true, true, ""},
      {"BR;Q=0.5", true, true, "br"},
      {"*", true, true, "br"},
      {"*;q=0", true, true, ""},
      {"*;q=0, gzip", true, true, "gzip"},
      {"br;q=0, *", true, true, "gzip"},
      {"x-gzip", true, true, "gzip"},
      {"identity", true, true, ""},
      {"deflate", true, true, ""},
      {"", true, true, ""},
      {" br ; q=1 ,gzip", true, true, "br"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PreferredEncoding(c.header, c.br, c.gz), c.want) << c.header;
  }
}

// Calls the handler from WebClientHandler directly on a few embedded files. Each get starts from a
// fresh Response, so no header can carry over from an earlier request in the same test.
class WebClientFilesTest : public ::testing::Test {
 protected:
  Response get(std::string path, std::vector<std::pair<std::string, std::string>> headers = {}) {
    Request req;
    req.method = "GET";
    req.path = path;
    req.target = path;
    for (auto& [k, v] : headers) req.headers.Add(k, v);
    Response res;
    handler_(req, res);
    return res;
  }
  static constexpr std::string_view kPlain = "console.log('plain');";
  // app.js has both compressed copies, found by the added .br or .gz, and logo.png has none. The
  // bodies all differ, so static_body tells which copy was answered.
  static constexpr EmbeddedFile kFiles[] = {
      {"index.html", "<html></html>"}, {"assets/app.js", kPlain},  {"assets/app.js.br", "BROTLI"},
      {"assets/app.js.gz", "GZIP"},    {"assets/logo.png", "PNG"},
  };
  // Static, so that it outlives the handler_ that each test's fixture builds from it.
  static inline const Router router_;
  RootHandler handler_ = WebClientHandler(router_, kFiles);
};

TEST_F(WebClientFilesTest, AnswersTheBestAcceptedCopy) {
  auto res = get("/assets/app.js", {{"Accept-Encoding", "gzip, deflate, br"}});
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.static_body, "BROTLI");
  EXPECT_EQ(res.headers.Get("Content-Encoding"), "br");
  // The type follows the requested name, not the .br copy that supplies the bytes.
  EXPECT_EQ(res.headers.Get("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(res.headers.Get("Vary"), "Accept-Encoding");
  // 31536000 seconds are 365 days.
  EXPECT_EQ(res.headers.Get("Cache-Control"), "public, max-age=31536000, immutable");

  res = get("/assets/app.js", {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(res.static_body, "GZIP");
  EXPECT_EQ(res.headers.Get("Content-Encoding"), "gzip");

  res = get("/assets/app.js");
  EXPECT_EQ(res.static_body, kPlain);
  EXPECT_FALSE(res.headers.Has("Content-Encoding"));
  EXPECT_EQ(res.headers.Get("Vary"), "Accept-Encoding") << "every form of the file varies";

  // A file without compressed copies is answered as it is, with nothing about encodings.
  res = get("/assets/logo.png", {{"Accept-Encoding", "br"}});
  EXPECT_EQ(res.static_body, "PNG");
  EXPECT_FALSE(res.headers.Has("Vary"));
  EXPECT_FALSE(res.headers.Has("Content-Encoding"));
}

TEST_F(WebClientFilesTest, RangesAndConditionsUseThePlainFile) {
  // Both ends of a range are inclusive, so 0-6 is the seven bytes of "console". They count in the
  // plain file, whose 21 bytes also give the total in Content-Range, although the client accepts
  // br.
  auto res = get("/assets/app.js", {{"Accept-Encoding", "br"}, {"Range", "bytes=0-6"}});
  EXPECT_EQ(res.status, 206);
  EXPECT_EQ(res.static_body, "console");
  EXPECT_FALSE(res.headers.Has("Content-Encoding"));
  EXPECT_EQ(res.headers.Get("Content-Range"), "bytes 0-6/" + std::to_string(kPlain.size()));
  EXPECT_EQ(res.headers.Get("Vary"), "Accept-Encoding");

  // The date lies far ahead, so the file counts as unchanged since then and the answer is 304
  // without a body.
  res = get("/assets/app.js",
            {{"Accept-Encoding", "br"}, {"If-Modified-Since", "Fri, 31 Dec 2100 00:00:00 GMT"}});
  EXPECT_EQ(res.status, 304);
  EXPECT_FALSE(res.HasBody());
  EXPECT_FALSE(res.headers.Has("Content-Encoding"));
  EXPECT_EQ(res.headers.Get("Vary"), "Accept-Encoding");
}

}  // namespace
}  // namespace dorvex::http
