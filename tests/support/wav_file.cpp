/*
 * Creates small playable WAV files for tests and gives them tags. The RIFF header and the sound
 * are written byte by byte, without an audio library, while the tagging functions reopen the
 * finished file through TagLib, so the file must exist and be a valid WAV before it is tagged. The
 * batch function keeps that order for each song and picks one of the two tag formats. An
 * unwritable or invalid file ends in a std::runtime_error that names the path.
 */
#include "tests/support/wav_file.h"

#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/tpropertymap.h>
#include <taglib/wavfile.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace test_support {
namespace fs = std::filesystem;
namespace {

/// Little-endian, as RIFF stores every number.
void put_le(std::ofstream& out, std::uint32_t value, int size) {
    // Shifts the lowest byte out first: 8000 is 0x1F40, so with size 4 the bytes are 40 1F 00 00.
    // With size 2 the upper half of the value is dropped.
    for (int i = 0; i < size; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

void write_wav(const fs::path& file, double seconds, int sample_rate, int channels) {
    // A bare file name has an empty parent path, and then there is no folder to make.
    if (file.has_parent_path()) fs::create_directories(file.parent_path());
    // Rounds to the nearest whole frame: 0.5 seconds at 8000 gives 4000 frames.
    const auto frames = static_cast<std::uint32_t>(std::lround(seconds * sample_rate));
    // Bytes in one frame, two for each channel's 16-bit sample: 2 for mono, 4 for stereo.
    const auto block = static_cast<std::uint32_t>(channels) * 2;
    const std::uint32_t data_bytes = frames * block;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write("RIFF", 4);
    // The RIFF size leaves out its own 8-byte chunk header, so it is the 44 header bytes less 8,
    // plus the sound. One second of mono at 8000 gives 36 + 16000 = 16036.
    put_le(out, 36 + data_bytes, 4);
    out.write("WAVEfmt ", 8);
    // Length of the format fields that follow: 2 + 2 + 4 + 4 + 2 + 2 bytes.
    put_le(out, 16, 4);
    put_le(out, 1, 2);  // PCM
    put_le(out, static_cast<std::uint32_t>(channels), 2);
    put_le(out, static_cast<std::uint32_t>(sample_rate), 4);
    put_le(out, static_cast<std::uint32_t>(sample_rate) * block, 4);  // bytes a second
    put_le(out, block, 2);
    put_le(out, 16, 2);  // bits a sample
    out.write("data", 4);
    put_le(out, data_bytes, 4);
    std::vector<char> samples(data_bytes);
    for (std::uint32_t f = 0; f < frames; ++f) {
        // The product is already a double when it is divided by the integer rate, so the phase
        // keeps its fraction. The peak of 1000 is about 3% of the 16-bit range.
        const auto v = static_cast<std::int16_t>(1000 * std::sin(2 * std::numbers::pi * 440.0 * f / sample_rate));
        // Puts the same sample into every channel of the frame, low byte first.
        for (std::uint32_t at = f * block; at < (f + 1) * block; at += 2) {
            samples[at] = static_cast<char>(v & 0xFF);
            samples[at + 1] = static_cast<char>((v >> 8) & 0xFF);
        }
    }
    out.write(samples.data(), static_cast<std::streamsize>(samples.size()));
    // A failed open leaves the stream in an error state that the later writes do not clear, so it
    // is caught here too.
    if (!out) throw std::runtime_error("could not write " + file.string());
}

// Names are matched exactly and in lower case; one that matches none of them is used as the INFO
// field id itself. Date and track number go through std::stoul, which throws on text without a
// leading number and reads "1999-05-01" as 1999.
void tag_wav(const fs::path& file, const std::map<std::string, std::string>& tags) {
    TagLib::RIFF::WAV::File wav(file.c_str());
    if (!wav.isValid()) throw std::runtime_error("not a WAV file: " + file.string());
    auto* info = wav.InfoTag();
    for (const auto& [name, value] : tags) {
        const TagLib::String text(value, TagLib::String::UTF8);
        if (name == "title")
            info->setTitle(text);
        else if (name == "artist")
            info->setArtist(text);
        else if (name == "album")
            info->setAlbum(text);
        else if (name == "genre")
            info->setGenre(text);
        else if (name == "date")
            info->setYear(static_cast<unsigned>(std::stoul(value)));
        else if (name == "tracknumber")
            info->setTrack(static_cast<unsigned>(std::stoul(value)));
        else
            info->setFieldText(TagLib::ByteVector(name.c_str(), static_cast<unsigned>(name.size())), text);
    }
    // Naming Info alone keeps an ID3v2 chunk from being written beside the INFO list.
    if (!wav.save(TagLib::RIFF::WAV::File::Info)) throw std::runtime_error("could not tag " + file.string());
}

// Each value becomes a list of one string, because a TagLib property can hold several values.
void tag_wav_id3(const fs::path& file, const std::map<std::string, std::string>& properties) {
    TagLib::RIFF::WAV::File wav(file.c_str());
    if (!wav.isValid()) throw std::runtime_error("not a WAV file: " + file.string());
    TagLib::PropertyMap map;
    for (const auto& [name, value] : properties)
        map.insert(TagLib::String(name, TagLib::String::UTF8),
                   TagLib::StringList(TagLib::String(value, TagLib::String::UTF8)));
    wav.ID3v2Tag()->setProperties(map);
    if (!wav.save(TagLib::RIFF::WAV::File::ID3v2)) throw std::runtime_error("could not tag " + file.string());
}

// Songs are handled in order, and an exception stops the batch with the earlier files left on
// disk. The sound uses the default rate and channel count.
void write_songs(const std::vector<song_file>& songs, song_tags tags) {
    for (const auto& s : songs) {
        write_wav(s.file, s.seconds);
        if (tags == song_tags::id3)
            tag_wav_id3(s.file, {{"ARTIST", s.artist}, {"TITLE", s.title}});
        else
            tag_wav(s.file, {{"artist", s.artist}, {"title", s.title}});
    }
}

}  // namespace test_support
