// message_fit_test.cpp - failure messages longer than the error's buffer
// keep their reason: the paths in them lose their middles instead.
#include <gtest/gtest.h>

#include <string>

#include "run/message_fit.h"

namespace {

// The buffer is pre-filled with 0x7f so that bytes left unwritten stay visible. The result is read
// up to the first NUL, or the whole buffer if there is none.
std::string fitted(std::string text, std::size_t size) {
    std::string out(size, '\x7f');
    qorvel::run::fit_message(text.data(), text.size(), out.data(), size);
    return out.substr(0, out.find('\0'));
}

// The lead byte gives the sequence length. A stray continuation byte (0x80 to 0xBF) gives n = 0,
// and a sequence cut off by the end fails the length test.
bool whole_utf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const std::size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
        if (n == 0 || i + n > text.size()) return false;
        for (std::size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        }
        i += n;
    }
    return true;
}

TEST(message_fit, the_reason_stays_whole) {
    // The path alone is over 2000 bytes, roughly twice the 1024-byte buffer.
    const std::string path = "/data/" + std::string(2000, 'd') + "/run.zzl";
    std::string wide = "/";
    // 700 two-byte characters make 1400 bytes, so a cut at an odd offset would split a character.
    for (int i = 0; i < 700; ++i) wide += "\xc3\x9c";  // two bytes each
    struct fit_case {
        const char* what;
        std::string text;
        std::string kept_end;      // the message ends so
        std::string kept_start;    // and begins so
    };
    const fit_case cases[] = {
        {"one long path", path + ": no such file", ": no such file", "/data/ddd"},
        {"two long paths", path + ": its partner " + path + " (any case): no such file",
         " (any case): no such file", "/data/ddd"},
        {"a path of two-byte characters", wide + ": access denied", ": access denied", "/\xc3\x9c"},
    };
    for (const fit_case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = fitted(c.text, 1024);
        // The result stays below 1024 so the terminator fits, and above 900 so it has not been cut
        // much further than needed.
        EXPECT_LT(out.size(), 1024u);
        EXPECT_GT(out.size(), 900u);
        EXPECT_EQ(out.substr(out.size() - c.kept_end.size()), c.kept_end);
        EXPECT_EQ(out.substr(0, c.kept_start.size()), c.kept_start);
        EXPECT_NE(out.find("..."), std::string::npos);
        EXPECT_TRUE(whole_utf8(out));
    }
}

TEST(message_fit, short_messages_and_texts_without_long_words) {
    EXPECT_EQ(fitted("run.zzl: no such file", 1024), "run.zzl: no such file");
    EXPECT_EQ(fitted("", 16), "");
    // Nothing to shorten in the middle: the end is cut, between characters.
    std::string words;
    // Each word is 6 bytes and contains no long path, so 400 of them give 2400 bytes to cut from
    // the end.
    for (int i = 0; i < 400; ++i) words += "\xc3\xa9t\xc3\xa9 ";
    const std::string out = fitted(words, 64);
    // A 64-byte buffer holds at most 63 bytes of text plus the NUL.
    EXPECT_LE(out.size(), 63u);
    EXPECT_EQ(out, words.substr(0, out.size()));
    EXPECT_TRUE(whole_utf8(out));
}

}  // namespace
