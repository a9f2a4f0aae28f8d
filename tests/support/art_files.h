#pragma once

// Real pictures and real audio files that hold them, for the tests and benchmarks of album art:
// JPEG and PNG pictures written with libjpeg and libpng, audio encoded by Debian's encoders (flac,
// oggenc, opusenc, lame) from a WAV file, and pictures put in with the formats' own tools
// (metaflac, opusenc, lame) or TagLib (Vorbis, MP4). Each throws when it fails.

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

/// A picture of one colour (0xRRGGBB), w x h pixels.
std::string jpeg_picture(unsigned w, unsigned h, std::uint32_t rgb, int quality = 90, bool progressive = false);
std::string png_picture(unsigned w, unsigned h, std::uint32_t rgb);

/// The width and height of a JPEG or PNG picture, from its header; {0, 0} for anything else.
std::pair<unsigned, unsigned> picture_size(const std::string& picture);

/// Audio files of a quiet tone, `seconds` long, by extension: flac, ogg, opus, mp3, m4a (an MP4
/// container with no audio track, which TagLib reads and writes but no player plays), wav.
void write_audio(const std::filesystem::path& file, double seconds = 1.0);

/// Writes an audio file (as write_audio) with `picture` (JPEG or PNG bytes) embedded as its front
/// cover, with the tool of its format: metaflac --import-picture-from (flac), opusenc --picture
/// (opus), lame --ti (mp3), TagLib (ogg, m4a, and wav's ID3v2 chunk).
void write_audio_with_picture(const std::filesystem::path& file, const std::string& picture, double seconds = 1.0);

/// Runs a program with arguments and waits; throws with its output when it fails.
void run_tool(const std::string& program, const std::vector<std::string>& args);

}  // namespace test_support
