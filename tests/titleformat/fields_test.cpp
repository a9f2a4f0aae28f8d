// Every field with its fallbacks, against items that have or lack the values it reads.

#include <gtest/gtest.h>

#include "tests/titleformat/test_item.h"

namespace pelorine::titleformat::testing {
namespace {

// One script, the setup of its item and the expected result. Scripts may contain bars themselves,
// so the truth is the letter after the last bar.
struct field_case {
    std::string_view script;
    void (*values)(test_item&);
    std::string_view expected;  // text|truth
};

// Leaves the item as constructed, with a path but no tags.
void none(test_item&) {}

// Runs each case on an item of its own, so that no tag or playback state carries over. The script
// is added to a failure, because the cases share one expectation.
void expect_fields(std::initializer_list<field_case> cases) {
    for (const field_case& c : cases) {
        test_item item;
        c.values(item);
        EXPECT_EQ(format_with_truth(c.script, item.context), c.expected) << c.script;
    }
}

// %artist% tries artist, album artist, composer, then performer. %album artist% starts with its
// own tag, also accepts the spelling albumartist, and prefers artist to composer. When nothing is
// found both print "?" and are false. %track artist% has no such placeholder: it is empty unless
// both artist tags exist and differ, so that a layout can show it just where it adds something.
TEST(TitleformatFields, ArtistFieldsFallBackInOrder) {
    expect_fields({
        {"%artist%", [](test_item& i) { i.tag("artist", "A").tag("album artist", "VA").tag("composer", "C"); }, "A|T"},
        {"%artist%", [](test_item& i) { i.tag("album artist", "VA").tag("composer", "C"); }, "VA|T"},
        {"%artist%", [](test_item& i) { i.tag("composer", "C").tag("performer", "P"); }, "C|T"},
        {"%artist%", [](test_item& i) { i.tag("performer", "P"); }, "P|T"},
        {"%artist%", none, "?|F"},
        {"%artist%",
         [](test_item& i) {
             // Two values of one tag, which the field joins with a comma and a space.
             i.tag("artist", {"He", "She"});
         },
         "He, She|T"},
        // An empty tag does not stop the fallback, but alone it is "" rather than "?".
        {"%artist%", [](test_item& i) { i.tag("artist", "").tag("composer", "C"); }, "C|T"},
        {"%artist%", [](test_item& i) { i.tag("artist", ""); }, "|F"},
        {"%album artist%", [](test_item& i) { i.tag("artist", "A").tag("album artist", "VA"); }, "VA|T"},
        {"%album artist%", [](test_item& i) { i.tag("artist", "A").tag("composer", "C"); }, "A|T"},
        {"%album artist%", [](test_item& i) { i.tag("performer", "P"); }, "P|T"},
        {"%album artist%", [](test_item& i) { i.tag("albumartist", "VA2"); }, "VA2|T"},
        {"%album artist%", none, "?|F"},
        {"%track artist%", [](test_item& i) { i.tag("artist", "X").tag("album artist", "VA"); }, "X|T"},
        {"%track artist%", [](test_item& i) { i.tag("artist", "X"); }, "|F"},
        {"%track artist%", [](test_item& i) { i.tag("album artist", "VA"); }, "|F"},
        {"%track artist%", [](test_item& i) { i.tag("artist", "X").tag("album artist", "X"); }, "|F"},
        {"%track artist%", none, "|F"},
    });
}

// A missing or empty title gives the file name without its extension and still counts as true; "?"
// is left for an item with an empty path. %tracknumber% pads a lone digit to two places, so 5
// becomes 05, but leaves "5/12" and "A" as they are. %track number%, with a space, gives the tag
// unpadded. discnumber wins over disc, and album over venue.
TEST(TitleformatFields, TitleAlbumAndNumbers) {
    expect_fields({
        {"%title%", [](test_item& i) { i.tag("title", "T"); }, "T|T"},
        {"%title%", none, "song|T"},
        {"%title%", [](test_item& i) { i.tag("title", ""); }, "song|T"},
        {"%title%", [](test_item& i) { i.at(""); }, "?|F"},
        {"%album%", [](test_item& i) { i.tag("album", "Al").tag("venue", "V"); }, "Al|T"},
        {"%album%", [](test_item& i) { i.tag("venue", "V"); }, "V|T"},
        {"%album%", none, "?|F"},
        {"%date% %genre% %totaltracks% %totaldiscs%",
         [](test_item& i) {
             // The four fields share one truth letter, as it belongs to the whole script.
             i.tag("date", "1999").tag("genre", "Jazz").tag("totaltracks", "12").tag("totaldiscs", "2");
         },
         "1999 Jazz 12 2|T"},
        {"%date%", none, "?|F"},
        {"%tracknumber%", [](test_item& i) { i.tag("tracknumber", "5"); }, "05|T"},
        {"%tracknumber%", [](test_item& i) { i.tag("tracknumber", "0"); }, "00|T"},
        {"%tracknumber%", [](test_item& i) { i.tag("tracknumber", "12"); }, "12|T"},
        {"%tracknumber%", [](test_item& i) { i.tag("tracknumber", "05"); }, "05|T"},
        {"%tracknumber%", [](test_item& i) { i.tag("tracknumber", "5/12"); }, "5/12|T"},
        {"%tracknumber%", [](test_item& i) { i.tag("tracknumber", "A"); }, "A|T"},
        {"%tracknumber%", none, "?|F"},
        {"%track number%", [](test_item& i) { i.tag("tracknumber", "5"); }, "5|T"},
        {"%discnumber%", [](test_item& i) { i.tag("discnumber", "2").tag("disc", "3"); }, "2|T"},
        {"%discnumber%", [](test_item& i) { i.tag("disc", "3"); }, "3|T"},
        {"%discnumber%", none, "?|F"},
        // Any other name reads that tag, ignoring case, values joined.
        {"%MOOD%",
         [](test_item& i) {
             // Stored as Mood and asked for as MOOD, to show that case is ignored.
             i.tag("Mood", {"calm", "blue"});
         },
         "calm, blue|T"},
        {"%my tag%", [](test_item& i) { i.tag("MY TAG", "x"); }, "x|T"},
    });
}

// %codec% falls back to the file extension, and to "?" when the path has none. During playback the
// current bitrate wins over the stored one, so 256 is shown and not 320; if no current rate is
// set, the stored one is used. The largest file size here is 2^64 - 1, which a signed 64-bit
// conversion would spoil. A missing %__name% value is empty, not "?".
TEST(TitleformatFields, TechnicalFields) {
    expect_fields({
        {"%codec%", [](test_item& i) { i.tech("codec", "MP3"); }, "MP3|T"},
        {"%codec%", none, "mp3|T"},
        {"%codec%", [](test_item& i) { i.at("/m/noext"); }, "?|F"},
        {"%bitrate%", [](test_item& i) { i.tech("bitrate", "320"); }, "320|T"},
        {"%bitrate%", [](test_item& i) { i.tech("bitrate", "320").now_playing().playback.current_bitrate_kbps = 256; },
         "256|T"},
        {"%bitrate%", [](test_item& i) { i.tech("bitrate", "320").now_playing(); }, "320|T"},
        {"%bitrate%", none, "?|F"},
        {"%samplerate%", [](test_item& i) { i.tech("samplerate", "44100"); }, "44100|T"},
        {"%channels%", [](test_item& i) { i.tech("channels", "1"); }, "mono|T"},
        {"%channels%", [](test_item& i) { i.tech("channels", "2"); }, "stereo|T"},
        {"%channels%", [](test_item& i) { i.tech("channels", "6"); }, "6ch|T"},
        {"%channels%", none, "?|F"},
        {"%filesize%", [](test_item& i) { i.context.file_size = 12345; }, "12345|T"},
        {"%filesize%", none, "?|F"},
        {"%filesize%", [](test_item& i) { i.context.file_size = 18446744073709551615u; }, "18446744073709551615|T"},
        {"%__codec% %__Bitrate%", [](test_item& i) { i.tech("codec", "FLAC").tech("bitrate", "900"); }, "FLAC 900|T"},
        {"%__nosuch%", none, "|F"},
    });
}

// Seconds are rounded before they are split into minutes and hours. Otherwise 59.6 could come out
// as 0:60 where 1:00 is expected.
TEST(TitleformatFields, LengthRoundsToTheNearestSecond) {
    auto length = [](double seconds) {
        test_item item;
        item.info.set_length(seconds);
        return format("%length% %length_seconds%", item.context);
    };
    EXPECT_EQ(length(245), "4:05 245");
    EXPECT_EQ(length(245.4), "4:05 245");
    EXPECT_EQ(length(245.5), "4:06 246");
    EXPECT_EQ(length(59.6), "1:00 60");
    // A length that rounds down to 0 is still known and prints as 0:00, unlike a stored length of
    // exactly 0.
    EXPECT_EQ(length(0.4), "0:00 0");
    EXPECT_EQ(length(3599.4), "59:59 3599");
    EXPECT_EQ(length(3600), "1:00:00 3600");
    // 3725 is 3600 + 2 * 60 + 5. Minutes get two digits once hours are shown, while 245 seconds is
    // just 4:05.
    EXPECT_EQ(length(3725), "1:02:05 3725");
    EXPECT_EQ(length(36000), "10:00:00 36000");
    EXPECT_EQ(length(0), "? ?");  // 0 means unknown
    test_item no_info;
    // An item with no track information at all must act like one of unknown length.
    no_info.without_info();
    EXPECT_EQ(format_with_truth("%length%", no_info.context), "?|F");
}

// The names with a leading underscore give the same values as those without. Both slash and
// backslash separate folders, and just the last extension is removed, so a.b.flac becomes a.b. A
// path with no folder gives "?" for %directoryname%, yet the script stays true through its file
// name.
TEST(TitleformatFields, PathFieldsAndOldSpellings) {
    expect_fields({
        {"%path%|%filename%|%filename_ext%|%directoryname%", none, "/m/jazz/song.mp3|song|song.mp3|jazz|T"},
        {"%_path%|%_filename%|%_filename_ext%|%_directoryname%", none, "/m/jazz/song.mp3|song|song.mp3|jazz|T"},
        {"%filename%|%filename_ext%|%directoryname%", [](test_item& i) { i.at("C:\\Music\\Jazz\\a.b.flac"); },
         "a.b|a.b.flac|Jazz|T"},
        {"%filename%|%directoryname%", [](test_item& i) { i.at("song"); }, "song|?|T"},
        {"%path%|%filename%", [](test_item& i) { i.at(""); }, "?|?|F"},
        {"%_length%|%_length_seconds%|%_filesize%",
         [](test_item& i) {
             // 61 seconds prints as 1:01, and the raw second count as 61.
             i.info.set_length(61);
             i.context.file_size = 7;
         },
         "1:01|61|7|T"},
    });
}

// At 65.9 of 245 seconds the elapsed time is cut to 65, or 1:05, while the remaining 179.1 is
// raised to 180, or 3:00.
TEST(TitleformatFields, NowPlayingFields) {
    auto playing = [](double position, double length, bool paused) {
        test_item item;
        item.now_playing();
        item.playback.position_seconds = position;
        item.playback.length_seconds = length;
        item.playback.playing = true;
        item.playback.paused = paused;
        return format_with_truth(
            "%playback_time%|%playback_time_seconds%|%playback_time_remaining%|%isplaying%|%ispaused%", item.context);
    };
    // Elapsed time counts whole seconds passed, remaining time the seconds begun.
    EXPECT_EQ(playing(65.9, 245, false), "1:05|65|3:00|1||T");
    // A paused track still counts as playing, so both flags are 1. In the other cases %ispaused%
    // is empty, not 0.
    EXPECT_EQ(playing(0, 245, true), "0:00|0|4:05|1|1|T");
    EXPECT_EQ(playing(3700, 7200, false), "1:01:40|3700|58:20|1||T");
    // A position past the end gives a remaining time of 0:00 instead of a negative one.
    EXPECT_EQ(playing(300, 245, false), "5:00|300|0:00|1||T");
    // An item that is not playing prints "?" for the times but nothing for the two flags.
    test_item plain;
    EXPECT_EQ(format_with_truth("%playback_time%|%playback_time_remaining%|%isplaying%|%ispaused%", plain.context),
              "?|?|||F");
    // Being empty and false, the flag also removes the bracketed section around it.
    EXPECT_EQ(format_with_truth("[%isplaying%]", plain.context), "|F");
}

// The stored index counts from 0 and the printed one from 1. Index 4 of 120 becomes 5, padded to
// the three digits of 120: "005".
TEST(TitleformatFields, ListIndexIsPaddedToTheDigitsOfTheTotal) {
    auto listed = [](std::optional<std::size_t> index, std::optional<std::size_t> total) {
        test_item item;
        item.context.list_index = index;
        item.context.list_total = total;
        return format_with_truth("%list_index%/%list_total%", item.context);
    };
    EXPECT_EQ(listed(4, 120), "005/120|T");
    EXPECT_EQ(listed(119, 120), "120/120|T");
    EXPECT_EQ(listed(0, 9), "1/9|T");
    // The width follows the total, not the index: 65535 has five digits, so 10 gets three zeros.
    EXPECT_EQ(listed(9, 65535), "00010/65535|T");
    // Without a total there is no width to pad to, so the number is printed plain.
    EXPECT_EQ(listed(4, std::nullopt), "5/?|T");
    EXPECT_EQ(listed(std::nullopt, std::nullopt), "?/?|F");
}

// Title and codec come from the path and survive the missing information, which is what keeps the
// whole script true. The fields with nothing to fall back on print "?".
TEST(TitleformatFields, ItemWithoutTrackInformation) {
    test_item item;
    item.without_info();
    EXPECT_EQ(format_with_truth("%artist%|%title%|%codec%|%channels%|%mood%", item.context), "?|song|mp3|?|?|T");
}

}  // namespace
}  // namespace pelorine::titleformat::testing
