/*
 * Uploads chat media and fetches it back through a local cache. In both commands SetArgs takes
 * over and deletes the arguments, Encode starts the work, and Notify gives the final result to the
 * listener and deletes the command, so nothing may touch the object afterwards. A send moves
 * through the phases in phase_, with Notify stepping forward and calling Encode again after a
 * success. A download checks the cache on its own thread and goes to the network on a miss. Both
 * share MediaCachePath for naming and WriteFileWhole for writing.
 */
#include "FileCommands.h"

#include "CSMsg.pb.h"
#include "QexonClient.h"
#include "QxLog.h"
#include "QxPrivateFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

namespace pb = com::qexon::sdk;

namespace {

constexpr const char* kParameterErrorText = "Parameter error!";

bool ValidMediaType(int32_t type) {
    return type >= 1 && type <= 3;
}

// One path component from a peer-controlled id: "/" cannot split it, and a
// component with ".." is refused.
bool SafeComponent(std::string& text) {
    // Refuses ".." anywhere in the text, so an id such as "a..b" is turned down too.
    if (text.find("..") != std::string::npos) {
        return false;
    }
    ReplaceAll(text, "/", "_");
    return true;
}

} // namespace

CSendFileArgs::CSendFileArgs(const char* localPath, const char* targetId, int32_t conversationType,
                             int32_t mediaType, const void* data, int64_t length,
                             ImageListener* listener)
    : localPath(localPath ? localPath : ""), targetId(targetId ? targetId : ""),
      conversationType(conversationType), mediaType(mediaType), listener(listener) {
    // The bytes are copied, so the caller may release its buffer once the constructor returns.
    // Null data or a length of 0 or less leaves the vector empty.
    if (data && length > 0) {
        const char* bytes = static_cast<const char*>(data);
        this->data.assign(bytes, bytes + length);
    }
}

CDownFileArgs::CDownFileArgs(const char* localPath, const char* targetId, int32_t conversationType,
                             int32_t mediaType, const char* url, ImageListener* listener)
    : localPath(localPath ? localPath : ""), targetId(targetId ? targetId : ""),
      conversationType(conversationType), mediaType(mediaType), url(url ? url : ""),
      listener(listener) {}

std::string MediaCachePath(const std::string& localPath, const std::string& userId,
                           int32_t conversationType, const std::string& targetId, int32_t mediaType,
                           const std::string& key) {
    std::string user = userId, target = targetId, name = key;
    if (!SafeComponent(user) || !SafeComponent(target)) {
        return std::string();
    }
    // Slashes are replaced before the check, so "a/b" becomes the single name "a_b". After that
    // only the whole names "." and ".." could point outside the file's folder, which is why ".."
    // inside a longer key is allowed.
    ReplaceAll(name, "/", "_");
    if (name.empty() || name == "." || name == "..") {
        return std::string();
    }
    std::string dir = localPath + "/" + user + "/Cache/" + GetCategoryName(conversationType) + "/" +
                      target + "/" + GetMediaTypeName(mediaType) + "/";
    if (!qx::MakePrivateFolder(dir.substr(0, dir.size() - 1))) {
        return std::string();
    }
    return dir + name;
}

std::string FileKeyOfUrl(const std::string& url) {
    // The query is cut first, since a "/" inside it would be taken for the last one. "%2F" is
    // decoded after the split for the same reason: "x/a%2Fb?e=1" gives "a%2Fb", then "a/b". An
    // address ending in "/" gives an empty key, which MediaCachePath rejects.
    std::string key = url.substr(0, url.find('?'));
    size_t slash = key.rfind('/');
    if (slash != std::string::npos) {
        key = key.substr(slash + 1);
        ReplaceAll(key, "%2F", "/");
    }
    return key;
}

bool WriteFileWhole(const std::string& path, const char* bytes, size_t length) {
    if (path.empty()) {
        return false;
    }
    char suffix[80];
    // Process, thread and buffer address keep simultaneous writers of one path on separate
    // temporary files.
    snprintf(suffix, sizeof suffix, ".%d.%lx.%p.part", int(getpid()), (unsigned long)pthread_self(),
             static_cast<const void*>(bytes));
    std::string temp = path + suffix;
    FILE* f = qx::OpenPrivateStream(temp, "wb");
    if (!f) {
        QX_LOG("[%d] open cache file [%s] failed [%d:%s]\n\n", temp.c_str(), errno,
               strerror(errno));
        return false;
    }
    bool ok = fwrite(bytes, 1, length, f) == length;
    // fclose stands first so that the file is closed even after a short write. Its result matters
    // because buffered bytes may fail to reach the disk only at this point.
    ok = fclose(f) == 0 && ok;
    if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
        QX_LOG("[%d] open cache file [%s] failed [%d:%s]\n\n", path.c_str(), errno,
               strerror(errno));
        unlink(temp.c_str());
        return false;
    }
    return true;
}

// --- CSendFileCommand ---

void CSendFileCommand::SetArgs(CSendFileArgs* args) {
    localPath_ = args->localPath;
    targetId_ = args->targetId;
    conversationType_ = args->conversationType;
    listener_ = args->listener;
    // A bad media type is only noted here; Encode reports it to the listener and ends the command.
    refused_ = !ValidMediaType(args->mediaType);
    if (!refused_) {
        mediaType_ = args->mediaType;
        dataLength_ = int64_t(args->data.size());
        data_ = std::move(args->data);
        mimeType_ = GetMimeType(mediaType_);
        key_ = MakeFileKey(mediaType_);
        cachePath_ =
            MediaCachePath(localPath_, userId_, conversationType_, targetId_, mediaType_, key_);
        // The cache path is the result text until phase 2 replaces it with the download address.
        result_ = cachePath_;
    }
    delete args;
}

void CSendFileCommand::Encode() {
    if (refused_) {
        if (listener_) {
            listener_->OnComplete(qxcode::kParameterError, kParameterErrorText);
        }
        delete this;
        return;
    }
    switch (phase_) {
    case 0: {
        pb::GetQNupTokenInput input;
        input.set_type(pb::FileType(mediaType_));
        Query("qnTkn", "", 0, Serialize(input));
        break;
    }
    case 1:
        UploadFile(token_.c_str(), key_.c_str(), data_.data(), dataLength_, mimeType_.c_str(),
                   this);
        break;
    default: {
        pb::GetQNdownloadUrlInput input;
        input.set_type(pb::FileType(mediaType_));
        input.set_key(key_);
        Query("qnUrl", "", 0, Serialize(input));
        break;
    }
    }
}

void CSendFileCommand::Decode() {
    if (phase_ == 0) {
        pb::GetQNupTokenOutput output;
        ParsePayload(output);
        token_ = output.token();
    } else if (phase_ == 2) {
        pb::GetQNdownloadUrlOutput output;
        ParsePayload(output);
        result_ = output.downloadurl();
    }
}

void CSendFileCommand::OnProgress(int percent) {
    if (listener_) {
        listener_->OnProgress(percent);
    }
}

void CSendFileCommand::Error(int code, const char* text) {
    // In phase 1 this is the end of the upload, success included: code 0 sends Notify on to phase
    // 2. In the query phases the base class handles the answer.
    if (phase_ != 1) {
        CCommand::Error(code, text);
        return;
    }
    QX_LOG("[%d] BizCallback:upload %d, %s \n\n", code, text ? text : "");
    status_ = code;
    Notify();
}

void CSendFileCommand::Notify() {
    // Success in phase 0 leads to the upload, success in phase 1 to the address query, and success
    // in phase 2 to the ending below. Any other status skips the remaining phases.
    if (status_ == 0 && phase_ < 2) {
        ++phase_;
        Encode(); // may end the command before it returns
        return;
    }
    if (status_ == 0) {
        // Building the path again also recreates the folder if it has gone since SetArgs. The
        // outcome of the cache write does not change the status reported.
        std::string path =
            MediaCachePath(localPath_, userId_, conversationType_, targetId_, mediaType_, key_);
        WriteFileWhole(path, data_.data(), data_.size());
    }
    if (listener_) {
        listener_->OnComplete(status_, result_.c_str());
    }
    delete this;
}

// --- CDownFileCommand ---

void CDownFileCommand::SetArgs(CDownFileArgs* args) {
    localPath_ = args->localPath;
    targetId_ = args->targetId;
    conversationType_ = args->conversationType;
    url_ = args->url;
    listener_ = args->listener;
    refused_ = !ValidMediaType(args->mediaType);
    if (!refused_) {
        mediaType_ = args->mediaType;
        // The key leaves out the query part, so "x/p?e=1" and "x/p?e=2" share one cache file.
        key_ = FileKeyOfUrl(url_);
        cachePath_ =
            MediaCachePath(localPath_, userId_, conversationType_, targetId_, mediaType_, key_);
    }
    delete args;
}

void CDownFileCommand::Encode() {
    if (refused_) {
        if (listener_) {
            listener_->OnComplete(qxcode::kParameterError, kParameterErrorText);
        }
        delete this;
        return;
    }
    found_ = 0;
    int result;
    {
        std::lock_guard<std::mutex> g(startLock_);
        result = Start();
    }
    // From here on the thread owns the command, unless there is no thread.
    if (result != 0) {
        // No thread will run, so the command is ended here, with cachePath_ carrying the error
        // text that Notify passes on.
        status_ = qxcode::kNetUnavailable;
        cachePath_ = "could not create thread";
        Notify();
    }
}

int64_t CDownFileCommand::Run() {
    { std::lock_guard<std::mutex> g(startLock_); }
    found_ = !cachePath_.empty() && FileExists(cachePath_.c_str()) ? 1 : 0;
    return 0;
}

void CDownFileCommand::OnExit() {
    if (found_) {
        status_ = 0;
        Notify();
        return;
    }
    // Last statement: the download may end and delete the command at once.
    DownloadFile(url_.c_str(), this);
}

void CDownFileCommand::OnProgress(int percent) {
    if (listener_) {
        listener_->OnProgress(percent);
    }
}

void CDownFileCommand::OnData(unsigned length, const char* data) {
    // Each call replaces the whole file and appends nothing, so data has to be the complete body.
    if (!cachePath_.empty()) {
        WriteFileWhole(cachePath_, data, length);
    }
}

void CDownFileCommand::Error(int code, const char* text) {
    status_ = code;
    // Also called on success: code 0 keeps the cache path as the result, or takes the text when
    // there is no path. Other codes remove the cached file, so a later download does not find it,
    // and report the text.
    if (code != 0) {
        if (!cachePath_.empty() && FileExists(cachePath_.c_str())) {
            unlink(cachePath_.c_str());
        }
        cachePath_ = text ? text : "";
    } else if (cachePath_.empty()) {
        cachePath_ = text ? text : "";
    }
    Notify();
}

void CDownFileCommand::Notify() {
    if (listener_) {
        listener_->OnComplete(status_, cachePath_.c_str());
    }
    delete this;
}
