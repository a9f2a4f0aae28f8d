/*
 * Checks where a track's picture comes from, using real files built in a fresh temporary folder
 * for each test. Pictures inside the audio file are tried first, then images lying beside it, and
 * last the choice between the two. The lookups are expected to report "no picture" as an empty
 * result, for sound files without one as well as for broken or missing files. In a picture that
 * was found, image_file tells the sources apart: it is empty for an embedded picture and holds the
 * image's path for one from the folder.
 */
#include "player/art/picture_reader.h"

#include <gtest/gtest.h>

#include "tests/support/art_files.h"
#include "tests/support/temp_dir.h"

namespace pelorine::player::art {
namespace {

using test_support::temp_dir;

// Each format's embedded picture, written by that format's own tool where Debian has one.
TEST(PictureReader, ReadsTheEmbeddedPictureOfEveryFormat) {
    temp_dir dir("art");
    const auto jpeg = test_support::jpeg_picture(40, 30, 0x336699);
    const auto png = test_support::png_picture(20, 20, 0xcc3300);
    struct row {
        const char* name;
        // Bound to jpeg or png above, so the rows copy no image bytes.
        const std::string& picture;
    };
    const row rows[] = {{"a.flac", jpeg}, {"b.ogg", png}, {"c.opus", jpeg},
                        {"d.mp3", jpeg},  {"e.m4a", png}, {"f.wav", jpeg}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const auto file = dir / r.name;
        test_support::write_audio_with_picture(file, r.picture);
        auto got = read_embedded_picture(file);
        ASSERT_TRUE(got.has_value());
        // The whole byte string is compared: the picture has to come back as it was stored, not
        // re-encoded.
        EXPECT_EQ(*got, r.picture);
        EXPECT_TRUE(has_picture(file));
        auto track = read_track_picture(file);
        ASSERT_TRUE(track.has_value());
        EXPECT_TRUE(track->image_file.empty());
    }
}

TEST(PictureReader, FilesWithoutPicturesOrThatAreBrokenHaveNone) {
    temp_dir dir("art");
    for (const char* name : {"a.flac", "b.ogg", "c.opus", "d.mp3", "e.m4a", "f.wav"}) {
        SCOPED_TRACE(name);
        test_support::write_audio(dir / name);
        EXPECT_FALSE(read_embedded_picture(dir / name).has_value());
        // The folder holds no image either, so this covers the search beside the track as well as
        // the one inside it.
        EXPECT_FALSE(has_picture(dir / name));
    }
    // Not what the name says, empty, missing, or a picture block that holds no image.
    const auto zeros = dir.sized_file("broken/zeros.mp3", 1 << 20);
    const auto empty = dir.file("broken/empty.flac");
    const auto text = dir.file("broken/text.m4a", "not an mp4 at all");
    // An ID3v2 tag that says it is 200 MiB long (in a file that is not): never read.
    const auto huge = dir.file("broken/huge.mp3", std::string("ID3\x03\0\0\x64\0\0\0", 10) + std::string(4096, '\0'));
    // The tag size in huge is four bytes of seven bits each, so 0x64 in the first gives 100 << 21
    // = 209715200 bytes, while the file has 4106. The last path is not created at all.
    for (const auto& path : {zeros, empty, text, huge, dir / "broken/missing.ogg"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(read_track_picture(path).has_value());
    }
    const auto not_image = dir / "notimage.flac";
    test_support::write_audio(not_image);
    dir.file("notimage.jpg", "this is no picture");
    // The MIME type and 1x1x24 are spelled out because metaflac could not work them out from a
    // text file. The block therefore claims to be a JPEG, and only its bytes show otherwise.
    test_support::run_tool("metaflac",
                           {"--import-picture-from=3|image/jpeg||1x1x24|" + dir / "notimage.jpg", not_image});
    EXPECT_FALSE(read_embedded_picture(not_image).has_value());
}

TEST(PictureReader, FindsTheFolderImageByNameInAnyCase) {
    temp_dir dir("art");
    const auto jpeg = test_support::jpeg_picture(8, 8, 0x112233);
    const auto png = test_support::png_picture(8, 8, 0x445566);
    struct row {
        std::vector<std::pair<const char*, std::string>> files;
        const char* chosen;  // nullptr: none
    };
    // In the fourth row cover.png is written last and still wins, so the name decides and not the
    // order of creation. The WebP string is given its length of 16 because it contains NUL bytes,
    // at the first of which a plain literal would end.
    const row rows[] = {
        {{{"Cover.JPG", jpeg}}, "Cover.JPG"},
        {{{"folder.png", png}}, "folder.png"},
        {{{"FRONT.webp", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16)}}, "FRONT.webp"},
        {{{"front.jpg", jpeg}, {"folder.jpeg", jpeg}, {"cover.png", png}}, "cover.png"},
        {{{"cover.gif", "GIF89a"}, {"album.jpg", jpeg}, {"cover.jpg.bak", jpeg}}, nullptr},
        {{{"cover.jpg", ""}}, nullptr},
        // A cover that is no picture gives way to the next name that is one.
        {{{"cover.jpg", "not a picture"}, {"folder.png", png}}, "folder.png"},
        {{{"cover.jpg", "not a picture"}}, nullptr},
    };
    int n = 0;
    for (const auto& r : rows) {
        // Each row gets a folder of its own (album0, album1 and so on), so an image left by one
        // row cannot answer for the next.
        const auto folder = "album" + std::to_string(n++);
        SCOPED_TRACE(folder);
        const auto track = dir / (folder + "/t.flac");
        test_support::write_audio(track);
        for (const auto& [name, bytes] : r.files) dir.file(folder + "/" + name, bytes);
        auto found = find_folder_image(track);
        if (!r.chosen) {
            EXPECT_FALSE(found.has_value());
            EXPECT_FALSE(has_picture(track));
            continue;
        }
        ASSERT_TRUE(found.has_value());
        // Compared with its case intact: the result must carry the name as it is on disk, such as
        // Cover.JPG.
        EXPECT_EQ(found->filename(), r.chosen);
    }
    // A folder that is not named cover.jpg but is a folder.
    dir.dir("album_dir/cover.jpg");
    test_support::write_audio(dir / "album_dir/t.flac");
    EXPECT_FALSE(find_folder_image(dir / "album_dir/t.flac").has_value());
}

TEST(PictureReader, TheEmbeddedPictureComesBeforeTheFolderImage) {
    temp_dir dir("art");
    // The two pictures differ in colour, so their bytes show which source was used. Both tracks
    // share folder a, and with it the same cover.jpg.
    const auto inside = test_support::jpeg_picture(10, 10, 0xff0000);
    const auto beside = test_support::jpeg_picture(10, 10, 0x00ff00);
    test_support::write_audio_with_picture(dir / "a/with.flac", inside);
    test_support::write_audio(dir / "a/without.flac");
    dir.file("a/cover.jpg", beside);
    auto with = read_track_picture(dir / "a/with.flac");
    ASSERT_TRUE(with.has_value());
    EXPECT_EQ(with->bytes, inside);
    auto without = read_track_picture(dir / "a/without.flac");
    ASSERT_TRUE(without.has_value());
    EXPECT_EQ(without->bytes, beside);
    EXPECT_EQ(without->image_file.filename(), "cover.jpg");
}

}  // namespace
}  // namespace pelorine::player::art
