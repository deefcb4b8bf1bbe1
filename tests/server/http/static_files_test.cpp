/*
 * Tests StaticFiles, whose load() reads a folder into a Result. Its answer() turns a relative name
 * plus the request's Accept-Encoding and If-None-Match into an HttpReply with status, type, cache
 * policy, chosen encoding, ETag and a FileBody. The fixture writes a small site into a temporary
 * folder, and get() loads that folder again for every request.
 */
#include "server/http/static_files.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/temporary_folder.h"

namespace pk10 {
namespace {

class StaticFilesTest : public ::testing::Test {
protected:
    // The .br and .gz siblings (200 and 300 bytes) are smaller than the plain 4000-byte asset, so
    // the smallest encoding the client accepts wins.
    void SetUp() override {
        write("index.html", "<!doctype html><title>page</title>");
        write("sw.js", "self.addEventListener('fetch', () => {});");
        write("assets/app-3f2a.js", std::string(4000, 'a'));
        write("assets/app-3f2a.js.gz", std::string(300, 'g'));
        write("assets/app-3f2a.js.br", std::string(200, 'b'));
        // The length argument keeps the NUL byte; a plain literal would stop at it and leave
        // nothing.
        write("assets/core-9c1d.wasm", std::string("\0asm", 4));
        // A link out of the folder is never served.
        std::filesystem::create_symlink("/etc/hostname", folder.path / "hostname");
    }
    void write(const std::string& name, const std::string& content) {
        std::filesystem::create_directories((folder.path / name).parent_path());
        std::ofstream(folder.path / name, std::ios::binary) << content;
    }
    // A failed load is recorded as a test failure through EXPECT_TRUE.
    HttpReply get(std::string_view name, std::string_view acceptEncoding = "",
                  std::string_view ifNoneMatch = "") {
        Result<StaticFiles> files = StaticFiles::load(folder.path);
        EXPECT_TRUE(files) << files.error();
        HttpRequest request;
        request.acceptEncoding = acceptEncoding;
        request.ifNoneMatch = ifNoneMatch;
        return files->answer(name, request);
    }

    testing::TemporaryFolder folder;
};

TEST_F(StaticFilesTest, ServesEachFileWithItsTypeCachingAndSmallestEncoding) {
    struct Case {
        std::string_view name;
        std::string_view acceptEncoding;
        int status;
        std::string_view contentType;
        std::string_view encoding;
        std::string_view cacheControl;
        std::uint64_t size;
    };
    constexpr std::string_view kForever = "public, max-age=31536000, immutable";
    // The empty name gives index.html (34 bytes). Paths under assets/ get the year-long immutable
    // policy, and the rest get no-cache. "br;q=0" rules out br, so gzip is chosen, and "*;q=0"
    // rules out every encoding yet still gets the plain 200. The wasm file has no compressed
    // sibling, so it stays plain even when br is accepted. Compressed siblings asked for by name,
    // the link out of the folder, ".." and unknown names all give a 404 with no file.
    const std::array cases = {
        Case{"", "gzip, br", 200, "text/html; charset=utf-8", "", "no-cache", 34},
        Case{"sw.js", "", 200, "text/javascript; charset=utf-8", "", "no-cache", 41},
        Case{"assets/app-3f2a.js", "gzip, deflate, br", 200, "text/javascript; charset=utf-8", "br",
             kForever, 200},
        Case{"assets/app-3f2a.js", "gzip", 200, "text/javascript; charset=utf-8", "gzip", kForever,
             300},
        Case{"assets/app-3f2a.js", "br;q=0, gzip;q=0.5", 200, "text/javascript; charset=utf-8",
             "gzip", kForever, 300},
        Case{"assets/app-3f2a.js", "*;q=0", 200, "text/javascript; charset=utf-8", "", kForever,
             4000},
        Case{"assets/app-3f2a.js", "", 200, "text/javascript; charset=utf-8", "", kForever, 4000},
        Case{"assets/core-9c1d.wasm", "br", 200, "application/wasm", "", kForever, 4},
        Case{"assets/app-3f2a.js.gz", "", 404, "text/plain; charset=utf-8", "", "", 0},
        Case{"hostname", "", 404, "text/plain; charset=utf-8", "", "", 0},
        Case{"../index.html", "", 404, "text/plain; charset=utf-8", "", "", 0},
        Case{"nothing.js", "", 404, "text/plain; charset=utf-8", "", "", 0},
    };
    for (const auto& c : cases) {
        const HttpReply reply = get(c.name, c.acceptEncoding);
        const std::string what = std::string(c.name) + " [" + std::string(c.acceptEncoding) + "]";
        EXPECT_EQ(reply.status, c.status) << what;
        EXPECT_EQ(reply.contentType, c.contentType) << what;
        EXPECT_EQ(reply.contentEncoding, c.encoding) << what;
        EXPECT_EQ(reply.cacheControl, c.cacheControl) << what;
        // A reply without a file counts as size 0, which is what each 404 case expects.
        EXPECT_EQ(reply.file ? reply.file->size() : 0, c.size) << what;
        // Vary is set only for the asset with encoded variants, even when the plain body is the
        // one chosen.
        EXPECT_EQ(reply.vary, c.name == "assets/app-3f2a.js" ? "Accept-Encoding" : "") << what;
    }
}

// Each encoding has its own tag, so the br tag gives 304 only when br is chosen again. A plain
// request carrying that tag still gets 200.
TEST_F(StaticFilesTest, AKnownTagOfTheSameEncodingIsA304) {
    const HttpReply br = get("assets/app-3f2a.js", "br");
    const HttpReply plain = get("assets/app-3f2a.js");
    ASSERT_NE(br.etag, plain.etag);
    EXPECT_EQ(get("assets/app-3f2a.js", "br", br.etag).status, 304);
    EXPECT_EQ(get("assets/app-3f2a.js", "", br.etag).status, 200);
    const HttpReply again = get("", "", get("").etag);
    EXPECT_EQ(again.status, 304);
    // A 304 carries no body file.
    EXPECT_FALSE(again.file);
}

TEST_F(StaticFilesTest, RefusesAFolderItCannotServeWhole) {
    EXPECT_FALSE(StaticFiles::load(folder.path / "missing"));
    // The loop writes kMaxFiles + 1 files, and the files from SetUp add to them. The expected
    // message assumes kMaxFiles is 512.
    for (std::size_t i = 0; i <= StaticFiles::kMaxFiles; ++i) {
        write("many/" + std::to_string(i), "x");
    }
    const Result<StaticFiles> tooMany = StaticFiles::load(folder.path);
    ASSERT_FALSE(tooMany);
    EXPECT_NE(tooMany.error().find("more than 512 files"), std::string::npos);
}

}  // namespace
}  // namespace pk10
