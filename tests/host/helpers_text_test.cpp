#include <gtest/gtest.h>

#include <string>

#include "host/helpers.h"

namespace {

struct path_case {
    const char* phone;
    const char* native;
};

TEST(helpers_paths, phone_paths_become_native) {
    const path_case cases[] = {
        {"/m\\Jazz\\*.*", "/m/Jazz/"},
        {"/home/ann/Music\\Jazz\\x.flac", "/home/ann/Music/Jazz/x.flac"},
        {"/home/ann/Music", "/home/ann/Music"},
        {"\\*.*", "/"},
        {"*.*", ""},
        {"/m\\Jazz*.*", "/m/Jazz*.*"},  // not a whole component: a name, not a pattern
        {"/m\\a*.*b\\c", "/m/a*.*b/c"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(host::native_path(c.phone), c.native) << c.phone;
}

TEST(helpers_paths, native_paths_become_phone_paths_and_back) {
    for (std::string native : {"/home/ann/Music/Jazz/x.flac", "/", "relative/dir", "/m/ünï cödé/y.mp3"}) {
        std::string phone = host::phone_path(native);
        EXPECT_EQ(phone.find('/'), std::string::npos) << phone;
        EXPECT_EQ(host::native_path(phone), native);
    }
    EXPECT_EQ(host::phone_path("/m/Jazz/x.flac"), "\\m\\Jazz\\x.flac");
}

struct upper_case {
    std::string in;
    std::string out;
};

TEST(helpers_upper, utf8_text_is_upper_cased) {
    const upper_case cases[] = {
        {"abc xyz 09 /dev/rfcomm0", "ABC XYZ 09 /DEV/RFCOMM0"},
        {"\u00e9t\u00e9", "\u00c9T\u00c9"},
        {"stra\u00dfe", "STRA\u00dfE"},    // no single upper-case letter for sharp s
        {"\u00ff", "\u0178"},              // Latin-1 letter whose capital is outside Latin-1
        {"\u03c9\u03b1", "\u03a9\u0391"},  // Greek
        {"\u0131", "I"},                   // two bytes become one
        {"\u0250", "\u2c6f"},              // two bytes become three
        {"\U00010428", "\U00010400"},      // four-byte sequence
        {"\u4e2d\u6587", "\u4e2d\u6587"},  // no case
    };
    for (const auto& c : cases) {
        std::string out;
        host::uAddStringUpper(out, c.in.data(), c.in.size());
        EXPECT_EQ(out, c.out) << c.in;
    }
}

TEST(helpers_upper, invalid_bytes_pass_unchanged) {
    const upper_case cases[] = {
        {"a\xff"
         "b",
         "A\xff"
         "B"},
        {"x\xc3", "X\xc3"},    // sequence cut off by the end
        {"\xc3(a", "\xc3(A"},  // lead byte without continuation
        {"\xc0\xaf"
         "a",
         "\xc0\xaf"
         "A"},  // overlong '/'
        {"\xed\xa0\x80"
         "z",
         "\xed\xa0\x80"
         "Z"},                                     // encoded surrogate
        {"\xf4\x90\x80\x80", "\xf4\x90\x80\x80"},  // above U+10FFFF
        {std::string("a\0b", 3), std::string("A\0B", 3)},
    };
    for (const auto& c : cases) {
        std::string out;
        host::uAddStringUpper(out, c.in.data(), c.in.size());
        EXPECT_EQ(out, c.out) << c.in;
    }
}

TEST(helpers_upper, appends_only_the_given_length) {
    std::string out = "com: ";
    host::uAddStringUpper(out, "com4 extra", 4);
    EXPECT_EQ(out, "com: COM4");

    // A length that ends inside a character keeps the partial byte as it is.
    std::string cut;
    host::uAddStringUpper(cut, "a\u00e9", 2);
    EXPECT_EQ(cut, "A\xc3");

    std::string none = "x";
    host::uAddStringUpper(none, nullptr, 0);
    host::uAddStringUpper(none, "abc", 0);
    EXPECT_EQ(none, "x");
}

}  // namespace
