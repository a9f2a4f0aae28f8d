#pragma once

// Real audio files for tests and benchmarks: 16-bit PCM WAV files of a quiet tone, written here,
// and their tags written with TagLib, as the player reads them.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace test_support {

/// Writes a 16-bit PCM WAV file of a quiet 440 Hz tone, replacing it and making its folders.
/// At 8000 samples a second, mono, a second is 16000 bytes of sound (a bitrate of 128 kbps).
void write_wav(const std::filesystem::path& file, double seconds, int sample_rate = 8000, int channels = 1);

/// Writes RIFF INFO tags into a WAV file. Names: title, artist, album, genre, date, tracknumber, or
/// any other four-letter INFO id in upper case ("ICMT"). Values in UTF-8.
void tag_wav(const std::filesystem::path& file, const std::map<std::string, std::string>& tags);

/// Writes an ID3v2 chunk into a WAV file from TagLib property names (ARTIST, ALBUMARTIST,
/// TRACKNUMBER, ...). Values in UTF-8.
void tag_wav_id3(const std::filesystem::path& file, const std::map<std::string, std::string>& properties);

/// One tagged song of a test's music folder.
struct song_file {
    std::filesystem::path file;
    double seconds;
    std::string artist, title;
};

/// Where a song's artist and title go: RIFF INFO tags, or an ID3v2 chunk (which MPD reads in WAV).
enum class song_tags { riff_info, id3 };

/// Writes each song (write_wav) with its artist and title.
void write_songs(const std::vector<song_file>& songs, song_tags tags = song_tags::riff_info);

}  // namespace test_support
