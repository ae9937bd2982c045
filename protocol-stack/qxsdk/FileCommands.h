// The media commands: CSendFileCommand uploads chat media (token query, HTTP
// upload, address query, cache copy) and CDownFileCommand fetches a media
// address into the local media cache. Both report to an ImageListener and end
// after exactly one OnComplete.
#pragma once

#include "Command.h"
#include "Updown.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class CSendFileArgs {
public:
    CSendFileArgs(const char* localPath, const char* targetId, int32_t conversationType,
                  int32_t mediaType, const void* data, int64_t length, ImageListener* listener);
    virtual ~CSendFileArgs() = default;
    std::string localPath;
    std::string targetId;
    int32_t conversationType;
    int32_t mediaType;
    std::vector<char> data;
    ImageListener* listener;
};

class CDownFileArgs {
public:
    CDownFileArgs(const char* localPath, const char* targetId, int32_t conversationType,
                  int32_t mediaType, const char* url, ImageListener* listener);
    virtual ~CDownFileArgs() = default;
    std::string localPath;
    std::string targetId;
    int32_t conversationType;
    int32_t mediaType;
    std::string url;
    ImageListener* listener;
};

// The local media cache file of a key: "<local>/<user>/Cache/<category>/<target>/
// <media>/<key with "/" as "_">". The directory is created when missing. Empty
// when an id holds "..", the key names no file, or the directory cannot be made.
std::string MediaCachePath(const std::string& localPath, const std::string& userId,
                           int32_t conversationType, const std::string& targetId, int32_t mediaType,
                           const std::string& key);
// The file key of a download address: before "?", after the last "/", with
// "%2F" as "/".
std::string FileKeyOfUrl(const std::string& url);
// Writes the bytes to a uniquely named file beside `path` and renames it onto
// `path`; false (and nothing left behind) on failure.
bool WriteFileWhole(const std::string& path, const char* bytes, size_t length);

class CSendFileCommand : public CCommand, public IUpdownCallback {
public:
    void SetArgs(CSendFileArgs* args);
    void Encode() override;
    void Decode() override;
    void Notify() override;

    void OnProgress(int percent) override;
    // The channel's answer in the query phases, the upload's end in phase 1.
    void Error(int code, const char* text) override;
    void OnData(unsigned, const char*) override {}

private:
    std::string targetId_;
    int32_t conversationType_ = 0;
    int32_t mediaType_ = 0;
    std::vector<char> data_;
    int64_t dataLength_ = 0;
    ImageListener* listener_ = nullptr;
    std::string token_;
    std::string mimeType_;
    std::string key_;
    std::string cachePath_;
    std::string result_;
    std::string localPath_;
    int32_t phase_ = 0;
    bool refused_ = false; // a media type outside 1 to 3
};

class CDownFileCommand : public CCommand, public IUpdownCallback, public CThread {
public:
    void SetArgs(CDownFileArgs* args);
    // Starts the command's thread, which checks the cache and then either
    // reports the cached file or starts the download.
    void Encode() override;
    void Decode() override {}
    void Notify() override;

    void OnProgress(int percent) override;
    // The download's end.
    void Error(int code, const char* text) override;
    void OnData(unsigned length, const char* data) override;

protected:
    int64_t Run() override;
    void OnExit() override;

private:
    std::string targetId_;
    int32_t conversationType_ = 0;
    int32_t mediaType_ = 0;
    std::string url_;
    std::string key_;
    std::string cachePath_; // also the result text
    std::string localPath_;
    uint8_t found_ = 0;
    ImageListener* listener_ = nullptr;
    bool refused_ = false;
    // Held while the thread is being started: the thread waits for it, so that
    // the start has finished writing before the command can be deleted.
    std::mutex startLock_;
};
