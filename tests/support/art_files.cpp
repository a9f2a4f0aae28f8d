/*
 * Makes real media files for tests: one-colour pictures encoded in memory, audio encoded from a
 * generated WAV file by command-line tools, and audio with a picture inside. For opus and mp3 the
 * encoder embeds the picture itself; for the other formats write_audio makes the plain file first,
 * and metaflac or TagLib adds the picture. The audio format follows from the file extension, in
 * lower case, while the picture format follows from the first bytes of the picture.
 */
#include "tests/support/art_files.h"

#include <jpeglib.h>
#include <png.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wav_file.h"

namespace test_support {

namespace fs = std::filesystem;

// Encodes straight into memory. All rows are the same, so a single row buffer is filled once and
// written h times.
std::string jpeg_picture(unsigned w, unsigned h, std::uint32_t rgb, int quality, bool progressive) {
    jpeg_compress_struct info;
    jpeg_error_mgr err;
    // The error manager has to be in place before jpeg_create_compress, which can already report
    // errors.
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    // With a null buffer and size 0 libjpeg allocates the memory itself and enlarges it as needed;
    // freeing it is left to the caller.
    jpeg_mem_dest(&info, &mem, &size);
    info.image_width = w;
    info.image_height = h;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // Derives the defaults from in_color_space, so it comes after that field, and before quality
    // and progression, which it would otherwise reset.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    if (progressive) jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<unsigned char> row(std::size_t{w} * 3);
    for (unsigned x = 0; x < w; ++x) {
        // For 0xFF8000 the three bytes are 255, 128 and 0; each cast keeps the lowest eight bits.
        row[x * 3] = static_cast<unsigned char>(rgb >> 16);
        row[x * 3 + 1] = static_cast<unsigned char>(rgb >> 8);
        row[x * 3 + 2] = static_cast<unsigned char>(rgb);
    }
    // jpeg_write_scanlines advances next_scanline, which ends the loop.
    while (info.next_scanline < h) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    // Flushes the remaining data and sets mem and size to their final values, so both are read
    // only after this.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string out(reinterpret_cast<const char*>(mem), size);
    // jpeg_destroy_compress does not release the output buffer.
    std::free(mem);
    return out;
}

// Uses libpng's simplified interface, which is called twice: once to learn the size and once to
// write.
std::string png_picture(unsigned w, unsigned h, std::uint32_t rgb) {
    png_image image;
    // libpng expects the structure zeroed, apart from the fields set below.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    image.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> pixels(std::size_t{w} * h * 3);
    for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
        pixels[i * 3] = static_cast<unsigned char>(rgb >> 16);
        pixels[i * 3 + 1] = static_cast<unsigned char>(rgb >> 8);
        pixels[i * 3 + 2] = static_cast<unsigned char>(rgb);
    }
    png_alloc_size_t size = 0;
    // A null buffer makes libpng only compute the size. The row stride of 0 means tightly packed
    // rows, w * 3 bytes each, as pixels is laid out.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr))
        throw std::runtime_error("png_picture: cannot size the picture");
    std::string out(size, '\0');
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr))
        throw std::runtime_error("png_picture: cannot write the picture");
    // The second call has set size to the number of bytes really written.
    out.resize(size);
    return out;
}

std::pair<unsigned, unsigned> picture_size(const std::string& picture) {
    // In a PNG the 8-byte signature is followed by the IHDR chunk's length and type, 4 bytes each,
    // so width lies at 16, height at 20, and 24 bytes are enough.
    if (picture.size() >= 24 && picture.rfind("\x89PNG", 0) == 0) {
        auto be32 = [&](std::size_t at) {
            // Goes through unsigned char because a plain char may be signed, and bytes from 0x80
            // up would then spread ones over the higher bits.
            auto b = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(picture[at + i])); };
            return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
        };
        // Big-endian: the bytes 00 00 01 2C give 300.
        return {be32(16), be32(20)};
    }
    if (picture.rfind("\xFF\xD8", 0) != 0) return {0, 0};
    jpeg_decompress_struct info;
    jpeg_error_mgr err;
    info.err = jpeg_std_error(&err);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(picture.data()), picture.size());
    // Reads only as far as the image's header; no pixels are decoded.
    jpeg_read_header(&info, TRUE);
    std::pair<unsigned, unsigned> size{info.image_width, info.image_height};
    jpeg_destroy_decompress(&info);
    return size;
}

// Looks the program up itself because child_process uses posix_spawn, which does not search PATH.
// If no directory has it, the bare name is passed on and starting it reports the error.
void run_tool(const std::string& program, const std::vector<std::string>& args) {
    // The program by its name, found on PATH as a shell would.
    std::string found = program;
    if (program.find('/') == std::string::npos)
        if (const char* path = std::getenv("PATH")) {
            std::string dirs = path;
            // The "<=" lets an empty last entry count, as in "/bin:", which stands for the current
            // directory. For "/usr/bin:/bin" the entries start at 0 and 9, and 14 ends the loop.
            for (std::size_t at = 0; at <= dirs.size();) {
                auto end = dirs.find(':', at);
                if (end == std::string::npos) end = dirs.size();
                auto candidate = fs::path(dirs.substr(at, end - at)) / program;
                if (::access(candidate.c_str(), X_OK) == 0) {
                    found = candidate.string();
                    break;
                }
                at = end + 1;
            }
        }
    child_options options;
    // The tools report errors on stderr; merged, they appear in out_lines() and so in the
    // exception.
    options.merge_stderr = true;
    child_process p(found, args, options);
    auto status = p.wait_exit(std::chrono::seconds(60));
    // A timeout gives an empty optional, which also differs from 0 and so counts as failure.
    if (status != 0) {
        std::string out;
        for (const auto& line : p.out_lines()) out += line + "\n";
        throw std::runtime_error(program + " failed: " + out);
    }
}

namespace {

// "a.flac" gives "flac", and a name without an extension gives an empty string. Case is kept.
std::string ext_of(const fs::path& file) {
    auto e = file.extension().string();
    return e.empty() ? e : e.substr(1);
}

/// An MP4 container of an "ftyp" and a "moov" with its movie header: enough for TagLib's tags.
std::string bare_mp4() {
    auto be32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    };
    auto box = [&](const std::string& type, const std::string& body) {
        // A box's size includes its own 8-byte header: the 100-byte mvhd body gives 108, and the
        // moov around it 116.
        return be32(static_cast<std::uint32_t>(body.size() + 8)) + type + body;
    };
    // The body of a version 0 movie header. Offsets count from behind the box header; the duration
    // at 16 stays zero.
    std::string mvhd(100, '\0');
    mvhd.replace(12, 4, be32(1000));        // time scale
    mvhd.replace(20, 4, be32(0x00010000));  // rate 1.0
    mvhd[24] = 0x01;                        // volume 1.0
    return box("ftyp", "M4A " + be32(0) + "M4A mp42isom") + box("moov", box("mvhd", mvhd));
}

// Appends to the whole name, so "a.opus" gives "a.opus.picture.jpg". The caller removes the file.
fs::path picture_file(const fs::path& next_to, const std::string& picture) {
    auto file = next_to;
    file += picture.rfind("\x89PNG", 0) == 0 ? ".picture.png" : ".picture.jpg";
    write_file(file, picture);
    return file;
}

TagLib::ByteVector vector_of(const std::string& s) {
    // The explicit length keeps zero bytes inside the picture from ending it.
    return TagLib::ByteVector(s.data(), static_cast<unsigned>(s.size()));
}

const char* mime_of(const std::string& picture) {
    return picture.rfind("\x89PNG", 0) == 0 ? "image/png" : "image/jpeg";
}

}  // namespace

void write_audio(const fs::path& file, double seconds) {
    const auto ext = ext_of(file);
    // A bare file name has an empty parent path, for which there is no directory to create.
    if (!file.parent_path().empty()) fs::create_directories(file.parent_path());
    if (ext == "wav") return write_wav(file, seconds);
    // The container has no audio track, so seconds plays no part here.
    if (ext == "m4a") return write_file(file, bare_mp4());
    auto wav = file;
    wav += ".source.wav";
    write_wav(wav, seconds, 44100, 1);
    if (ext == "flac")
        run_tool("flac", {"--silent", "--force", "-o", file.string(), wav.string()});
    else if (ext == "ogg")
        run_tool("oggenc", {"--quiet", "-o", file.string(), wav.string()});
    else if (ext == "opus")
        run_tool("opusenc", {"--quiet", wav.string(), file.string()});
    else if (ext == "mp3")
        run_tool("lame", {"--quiet", wav.string(), file.string()});
    else
        throw std::runtime_error("write_audio: no encoder for " + file.string());
    fs::remove(wav);
}

void write_audio_with_picture(const fs::path& file, const std::string& picture, double seconds) {
    const auto ext = ext_of(file);
    if (!file.parent_path().empty()) fs::create_directories(file.parent_path());
    if (ext == "opus" || ext == "mp3") {
        auto wav = file;
        wav += ".source.wav";
        write_wav(wav, seconds, 44100, 1);
        auto pic = picture_file(file, picture);
        // The fields are type, MIME type, description, dimensions and file. Type 3 is the front
        // cover, and the tool works out the empty ones from the picture.
        if (ext == "opus")
            run_tool("opusenc", {"--quiet", "--picture", "3||||" + pic.string(), wav.string(), file.string()});
        else
            run_tool("lame", {"--quiet", "--ti", pic.string(), wav.string(), file.string()});
        fs::remove(wav);
        fs::remove(pic);
        return;
    }
    // Also rejects unknown extensions by throwing, before any tagging is tried.
    write_audio(file, seconds);
    if (ext == "flac") {
        auto pic = picture_file(file, picture);
        run_tool("metaflac", {"--import-picture-from=3||||" + pic.string(), file.string()});
        fs::remove(pic);
        return;
    }
    if (ext == "ogg") {
        TagLib::Ogg::Vorbis::File f(file.c_str());
        auto* p = new TagLib::FLAC::Picture;
        p->setType(TagLib::FLAC::Picture::FrontCover);
        p->setMimeType(mime_of(picture));
        p->setData(vector_of(picture));
        // The tag takes ownership of the picture, so it is not deleted here.
        f.tag()->addPicture(p);
        if (!f.save()) throw std::runtime_error("write_audio_with_picture: cannot save " + file.string());
        return;
    }
    if (ext == "m4a") {
        TagLib::MP4::File f(file.c_str());
        if (!f.isValid()) throw std::runtime_error("write_audio_with_picture: TagLib cannot read " + file.string());
        TagLib::MP4::CoverArtList covers;
        covers.append(TagLib::MP4::CoverArt(
            picture.rfind("\x89PNG", 0) == 0 ? TagLib::MP4::CoverArt::PNG : TagLib::MP4::CoverArt::JPEG,
            vector_of(picture)));
        f.tag()->setItem("covr", TagLib::MP4::Item(covers));
        if (!f.save()) throw std::runtime_error("write_audio_with_picture: cannot save " + file.string());
        return;
    }
    if (ext == "wav") {
        TagLib::RIFF::WAV::File f(file.c_str());
        auto* frame = new TagLib::ID3v2::AttachedPictureFrame;
        frame->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
        frame->setMimeType(mime_of(picture));
        frame->setPicture(vector_of(picture));
        // The tag owns the frame from here on.
        f.ID3v2Tag()->addFrame(frame);
        if (!f.save()) throw std::runtime_error("write_audio_with_picture: cannot save " + file.string());
        return;
    }
    // Reached only by a format that write_audio can make but that has no branch above.
    throw std::runtime_error("write_audio_with_picture: no way to embed a picture in " + file.string());
}

}  // namespace test_support
