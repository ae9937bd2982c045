/*
 * Gives the client its text coding (base64, DES and the two combined), its directory paths and the
 * facts about the device and system. The setters store injected values in one process-wide state
 * behind a lock, and the readers copy a value out under that lock before using it. Encoding a text
 * runs it through DESEncrypt and then base64; decoding runs the same path backwards and ends in a
 * UTF-8 check. Both directions take the application identifier as key text at the time of the
 * call, so it has to be set before the first text is coded and be the same when that text is
 * decoded.
 */
#include "QXUtilities.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <nettle/des.h>
#include <sys/utsname.h>
#include <utility>

namespace {

// A character's position is its 6-bit value. The encoder indexes this string and decodingTable()
// inverts it, so a change of order alters both directions at once.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Lies above the largest real value, 63, so it can't be mistaken for a decoded character.
constexpr uint8_t kInvalid = 127;

// Built once, on first use, safe from any thread (a function-local static).
const std::array<uint8_t, 256>& decodingTable() {
    static const std::array<uint8_t, 256> table = [] {
        std::array<uint8_t, 256> t{};
        t.fill(kInvalid);
        // Stops at 64 to leave out the string's terminating NUL, which must stay invalid.
        for (int i = 0; i < 64; ++i) {
            t[uint8_t(kAlphabet[i])] = uint8_t(i);
        }
        return t;
    }();
    return table;
}

// Compares with fixed characters, so the answer doesn't depend on the locale.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// What the application injects, guarded by its own lock.
struct Injected {
    std::mutex lock;
    // Unset and empty differ: an empty path that was set still wins over the fallbacks.
    std::optional<std::string> homeDirectory;
    std::optional<std::string> documentsDirectory;
    std::string applicationIdentifier;
    std::function<bool()> wifiProbe;
};

// Constructed at the first call, so a setter may run even during the start-up of other static
// objects.
Injected& injected() {
    static Injected state;
    return state;
}

// Tries the injected path, then KUVO_HOME, then HOME, and ends at the current directory. It takes
// the state's lock itself, so a caller must not already hold it.
std::string homeDirectory() {
    {
        Injected& state = injected();
        std::lock_guard guard(state.lock);
        if (state.homeDirectory) {
            return *state.homeDirectory;
        }
    }
    for (const char* name : {"KUVO_HOME", "HOME"}) {
        // A variable that is set but empty counts as absent, and the next name is tried.
        if (const char* value = std::getenv(name); value && *value) {
            return value;
        }
    }
    return ".";
}

std::optional<utsname> systemName() {
    utsname name{};
    if (uname(&name) != 0) {
        return std::nullopt;
    }
    return name;
}

// A DES key: the first 8 bytes of the key text, zero-padded.
des_ctx desKey(std::string_view key) {
    // Starting from zeros supplies the padding of a short key; of a longer one, such as
    // "ABCDEFGHIJ", just "ABCDEFGH" counts.
    uint8_t bytes[DES_KEY_SIZE] = {};
    for (size_t i = 0; i < DES_KEY_SIZE && i < key.size(); ++i) {
        bytes[i] = uint8_t(key[i]);
    }
    des_ctx ctx;
    // Parity bits are ignored; a weak key still gives a schedule, as the cipher is plain DES.
    des_set_key(&ctx, bytes);
    return ctx;
}

// Walks the text one sequence at a time: the lead byte tells how many continuation bytes follow,
// and the code point is put together from their payload bits. Empty text passes.
bool isUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto c = uint8_t(text[i]);
        size_t extra = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The sequence needs extra + 1 bytes. With E2 82 at the end, 2 bytes are left and extra is
        // 2, so it is refused before the loop could read past the end.
        if (text.size() - i <= extra) {
            return false;
        }
        for (size_t k = 1; k <= extra; ++k) {
            const auto next = uint8_t(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            // Each continuation byte adds 6 bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            cp = (cp << 6) | (next & 0x3F);
        }
        // Smallest code point for each number of continuation bytes. A lower one is an overlong
        // form: C0 80 yields 0, below 0x80, and is refused, as are surrogates and values past
        // 0x10FFFF.
        static constexpr uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMinimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

} // namespace

void QXUtilities::setHomeDirectory(std::string path) {
    Injected& state = injected();
    std::lock_guard guard(state.lock);
    state.homeDirectory = std::move(path);
}

void QXUtilities::setApplicationDocumentsDirectory(std::string path) {
    Injected& state = injected();
    std::lock_guard guard(state.lock);
    state.documentsDirectory = std::move(path);
}

void QXUtilities::setApplicationIdentifier(std::string identifier) {
    Injected& state = injected();
    std::lock_guard guard(state.lock);
    state.applicationIdentifier = std::move(identifier);
}

std::string QXUtilities::applicationIdentifier() {
    Injected& state = injected();
    std::lock_guard guard(state.lock);
    return state.applicationIdentifier;
}

// An empty function takes the probe away again; currentNetWork() then reports nothing.
void QXUtilities::setWiFiReachableProbe(std::function<bool()> probe) {
    Injected& state = injected();
    std::lock_guard guard(state.lock);
    state.wifiProbe = std::move(probe);
}

// Packs 3 bytes into 24 bits and cuts them into four 6-bit indexes: 4D 61 6E gives 19, 22, 5, 46,
// which is "TWFu".
std::string QXUtilities::base64EncodedStringFrom(std::span<const uint8_t> data) {
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    size_t i = 0;
    // The subtraction can't wrap, because i advances by 3 just when at least 3 bytes remain.
    for (; data.size() - i >= 3; i += 3) {
        const uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (const size_t rest = data.size() - i; rest > 0) {
        // Missing bytes count as zero bits, and "=" fills the group: the single byte 4D gives 19
        // and 16, so "TQ==".
        const uint32_t v = (uint32_t(data[i]) << 16) | (rest == 2 ? uint32_t(data[i + 1]) << 8 : 0);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<QXData> QXUtilities::dataWithBase64EncodedString(std::string_view text) {
    const auto& table = decodingTable();
    QXData out;
    out.reserve((text.size() + 3) / 4 * 3);
    uint8_t group[4];
    size_t count = 0;
    // Turns the collected values into bytes: 2 give one byte, 3 give two, 4 give three. A single
    // value holds 6 bits, too few for a byte, so it fails. For "TQ", 19 << 2 | 16 >> 4 is 0x4D;
    // the low bits left over are dropped unchecked.
    auto flush = [&] {
        if (count == 1) {
            return false;
        }
        if (count >= 2) {
            out.push_back(uint8_t((group[0] << 2) | (group[1] >> 4)));
        }
        if (count >= 3) {
            out.push_back(uint8_t((group[1] << 4) | (group[2] >> 2)));
        }
        if (count == 4) {
            out.push_back(uint8_t((group[2] << 6) | group[3]));
        }
        count = 0;
        return true;
    };
    for (const char c : text) {
        if (uint8_t(c) >= 0x80) {
            return std::nullopt; // not ASCII
        }
        // Padding carries no information here, since the final flush goes by the count: "TQ" and
        // "TQ==" decode alike.
        if (isBlank(c) || c == '=') {
            continue;
        }
        const uint8_t value = table[uint8_t(c)];
        if (value == kInvalid) {
            return std::nullopt;
        }
        group[count++] = value;
        if (count == 4) {
            // The result can be ignored, as a full group doesn't fail.
            flush();
        }
    }
    // Writes the last partial group. With nothing collected it succeeds, so text of blanks alone
    // gives empty data rather than nothing.
    if (!flush()) {
        return std::nullopt;
    }
    out.shrink_to_fit();
    return out;
}

std::string QXUtilities::applicationDocumentsDirectory() {
    {
        // The inner block releases the lock before homeDirectory() below takes it again; the mutex
        // isn't recursive, so holding it across that call would deadlock.
        Injected& state = injected();
        std::lock_guard guard(state.lock);
        if (state.documentsDirectory) {
            return *state.documentsDirectory;
        }
    }
    return homeDirectory() + "/Documents";
}

std::string QXUtilities::qexonDocumentsDirectory() {
    return applicationDocumentsDirectory() + "/io.qexon";
}

std::string QXUtilities::qexonImageCacheDirectory() {
    return qexonDocumentsDirectory() + "";
}

bool QXUtilities::excludeBackupKeyForURL(std::string_view) {
    return true;
}

std::optional<std::string> QXUtilities::currentCarrier() {
    return std::nullopt;
}

std::optional<std::string> QXUtilities::currentNetWork() {
    std::function<bool()> probe;
    {
        Injected& state = injected();
        std::lock_guard guard(state.lock);
        // Copied so that the probe runs with the lock released; it may then take its time or call
        // back into this class without blocking on the lock.
        probe = state.wifiProbe;
    }
    if (probe && probe()) {
        return "WIFI";
    }
    return std::nullopt;
}

std::optional<std::string> QXUtilities::currentSystemVersion() {
    if (auto name = systemName()) {
        return std::string(name->release);
    }
    return std::nullopt;
}

std::optional<std::string> QXUtilities::currentDeviceModel() {
    if (auto name = systemName()) {
        // The view points into the local name, which is fine because the result is a string of its
        // own.
        return deviceModelForMachineName(name->machine);
    }
    return std::nullopt;
}

// Compares whole names exactly, from the top: "iPhone7,2" gives "iPhone 6 (A1549/A1586)", while
// "iPhone8,1" matches no entry and comes back as it is.
std::string QXUtilities::deviceModelForMachineName(std::string_view machine) {
    static constexpr std::pair<std::string_view, std::string_view> kModels[] = {
        {"iPhone1,1", "iPhone 2G (A1203)"},
        {"iPhone1,2", "iPhone 3G (A1241/A1324)"},
        {"iPhone2,1", "iPhone 3GS (A1303/A1325)"},
        {"iPhone3,1", "iPhone 4 (A1332)"},
        {"iPhone3,2", "iPhone 4 (A1332)"},
        {"iPhone3,3", "iPhone 4 (A1349)"},
        {"iPhone4,1", "iPhone 4S (A1387/A1431)"},
        {"iPhone5,1", "iPhone 5 (A1428)"},
        {"iPhone5,2", "iPhone 5 (A1429/A1442)"},
        {"iPhone5,3", "iPhone 5c (A1456/A1532)"},
        {"iPhone5,4", "iPhone 5c (A1507/A1516/A1526/A1529)"},
        {"iPhone6,1", "iPhone 5s (A1453/A1533)"},
        {"iPhone6,2", "iPhone 5s (A1457/A1518/A1528/A1530)"},
        {"iPhone7,1", "iPhone 6 Plus (A1522/A1524)"},
        {"iPhone7,2", "iPhone 6 (A1549/A1586)"},
        {"iPod1,1", "iPod Touch 1G (A1213)"},
        {"iPod2,1", "iPod Touch 2G (A1288)"},
        {"iPod3,1", "iPod Touch 3G (A1318)"},
        {"iPod4,1", "iPod Touch 4G (A1367)"},
        {"iPod5,1", "iPod Touch 5G (A1421/A1509)"},
        {"iPad1,1", "iPad 1G (A1219/A1337)"},
        {"iPad2,1", "iPad 2 (A1395)"},
        {"iPad2,2", "iPad 2 (A1396)"},
        {"iPad2,3", "iPad 2 (A1397)"},
        {"iPad2,4", "iPad 2 (A1395+New Chip)"},
        {"iPad2,5", "iPad Mini 1G (A1432)"},
        {"iPad2,6", "iPad Mini 1G (A1454)"},
        {"iPad2,7", "iPad Mini 1G (A1455)"},
        {"iPad3,1", "iPad 3 (A1416)"},
        {"iPad3,2", "iPad 3 (A1403)"},
        {"iPad3,3", "iPad 3 (A1430)"},
        {"iPad3,4", "iPad 4 (A1458)"},
        {"iPad3,5", "iPad 4 (A1459)"},
        {"iPad3,6", "iPad 4 (A1460)"},
        {"iPad4,1", "iPad Air (A1474)"},
        {"iPad4,2", "iPad Air (A1475)"},
        {"iPad4,3", "iPad Air (A1476)"},
        {"iPad4,4", "iPad Mini 2G (A1489)"},
        {"iPad4,5", "iPad Mini 2G (A1490)"},
        {"iPad4,6", "iPad Mini 2G (A1491)"},
        {"i386", "iPhone Simulator"},
        {"x86_64", "iPhone Simulator"},
    };
    for (const auto& [name, model] : kModels) {
        if (name == machine) {
            return std::string(model);
        }
    }
    return std::string(machine);
}

std::optional<QXData> QXUtilities::DESEncrypt(std::span<const uint8_t> data, std::string_view key) {
    const des_ctx ctx = desKey(key);
    // Ranges from 1 to 8, never 0: 5 bytes get 3 bytes of value 3, and 8 bytes get a whole extra
    // block of eights. DESDecrypt relies on there being padding to remove.
    const size_t pad = DES_BLOCK_SIZE - data.size() % DES_BLOCK_SIZE;
    QXData plain;
    plain.reserve(data.size() + DES_BLOCK_SIZE);
    plain.assign(data.begin(), data.end());
    for (size_t i = 0; i < pad; ++i) {
        plain.push_back(uint8_t(pad));
    }
    QXData out(plain.size());
    des_encrypt(&ctx, plain.size(), out.data(), plain.data());
    return out;
}

std::optional<QXData> QXUtilities::DESDecrypt(std::span<const uint8_t> data, std::string_view key) {
    // The cipher call needs whole blocks, and out.back() below needs at least one byte.
    if (data.empty() || data.size() % DES_BLOCK_SIZE != 0) {
        return std::nullopt;
    }
    const des_ctx ctx = desKey(key);
    QXData out(data.size());
    des_decrypt(&ctx, data.size(), out.data(), data.data());
    const uint8_t pad = out.back();
    // Keeps pad within one block, so out.size() - pad can't wrap in the loop below.
    if (pad == 0 || pad > DES_BLOCK_SIZE) {
        return std::nullopt;
    }
    for (size_t i = out.size() - pad; i < out.size(); ++i) {
        if (out[i] != pad) {
            return std::nullopt;
        }
    }
    return QXData(out.begin(), out.end() - pad);
}

// The result's length follows from the padding: 5 bytes of text become 8 of cipher and 12
// characters of base64.
std::string QXUtilities::base64StringFromText(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    const auto bytes = std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    const auto cipher = DESEncrypt(bytes, applicationIdentifier());
    return cipher ? base64EncodedStringFrom(*cipher) : std::string();
}

std::optional<std::string> QXUtilities::textFromBase64String(std::string_view text) {
    // Needed because DESDecrypt refuses empty data; text of blanks alone passes this test and so
    // gives nothing.
    if (text.empty()) {
        return std::string();
    }
    const auto cipher = dataWithBase64EncodedString(text);
    if (!cipher) {
        return std::nullopt;
    }
    const auto plain = DESDecrypt(*cipher, applicationIdentifier());
    if (!plain) {
        return std::nullopt;
    }
    std::string result(plain->begin(), plain->end());
    // Another key can leave valid padding by chance, so the bytes still have to prove themselves
    // as text.
    if (!isUtf8(result)) {
        return std::nullopt;
    }
    return result;
}

std::string QXUtilities::currentSystemTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // Fills the caller's own struct, so concurrent calls don't share localtime's static result.
    localtime_r(&now, &local);
    char text[32];
    const size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return std::string(text, length);
}
