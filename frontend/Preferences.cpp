// The stored names of the preferences, their loading and saving, and the process-wide record.
#include "Preferences.h"

#include "VekCatalogue.h"
#include "VekError.h"
#include "VekFileSystem.h"

#include <QSettings>
#include <QString>
#include <QVariant>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <mutex>
#include <type_traits>
#include <unistd.h>
#include <vector>

// One table, so that loading and saving need no code per key.
const std::array<PreferenceKey, 9> kPreferenceKeys = {{
    {"buffersize", &Preferences::bufferSize, true},
    {"cleanupmime", &Preferences::cleanupMIME, true},
    {"createtimestampeddirectories", &Preferences::createTimestampedDirectories, true},
    {"decodedirectory", &Preferences::decodeDirectory, true},
    {"deleteoriginalfiles", &Preferences::deleteOriginalFiles, true},
    {"fancymimedecoding", &Preferences::fancyMIMEDecoding, true},
    {"helpfile", &Preferences::helpFile, false},
    {"opendecodedfiles", &Preferences::openDecodedFiles, true},
    {"usedecodedirectory", &Preferences::useDecodeDirectory, true},
}};

namespace {

QSettings openStore()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, kOrganisationName, kApplicationName);
}

const PreferenceKey* findKey(const std::string& name)
{
    const auto found = std::find_if(kPreferenceKeys.begin(), kPreferenceKeys.end(),
                                    [&](const PreferenceKey& key) { return name == key.name; });
    return found == kPreferenceKeys.end() ? nullptr : &*found;
}

// Fills the field from its stored text; false, leaving the field alone, when the text does not parse.
bool parse(Preferences& preferences, const PreferenceKey& key, const std::string& text)
{
    return std::visit(
        [&](auto field) {
            auto& value = preferences.*field;
            using Value = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Value, bool>) {
                if (text != "true" && text != "false")
                    return false;
                value = text == "true";
            } else if constexpr (std::is_same_v<Value, std::string>) {
                value = text.substr(0, text.find_first_of("\r\n"));
            } else {
                Value number{};
                const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
                if (error != std::errc() || end != text.data() + text.size())
                    return false;
                value = number;
            }
            return true;
        },
        key.field);
}

std::string format(const Preferences& preferences, const PreferenceKey& key)
{
    return std::visit(
        [&](auto field) -> std::string {
            const auto& value = preferences.*field;
            using Value = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Value, bool>)
                return value ? "true" : "false";
            else if constexpr (std::is_same_v<Value, std::string>)
                return value;
            else
                return std::to_string(value);
        },
        key.field);
}

[[noreturn]] void throwCantWrite(int code)
{
    VEK_THROW(Vek::WindowsError, code, Vek::messageText("cantwritepreferences"));
}

// Creates the store's folder and file when missing, so that a store that cannot be written
// fails here with the system's own reason.
void createStore(const std::string& path)
{
    try {
        Vek::makeDirectories(Vek::splitPath(path).directory);
    } catch (const Vek::OSError& error) {
        throwCantWrite(error.errorCode());
    }
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (file < 0)
        throwCantWrite(errno);
    ::close(file);
}

std::mutex gPreferencesLock;
Preferences gPreferences;

} // namespace

Preferences loadPreferences()
{
    Preferences preferences;
    QSettings store = openStore();
    if (store.status() != QSettings::NoError)
        return preferences;

    std::vector<std::pair<std::string, std::string>> values;
    for (const QString& name : store.childKeys()) {
        const QVariant value = store.value(name);
        // A list or a typed value is no text value: ignored like any other value type.
        if (value.typeId() != QMetaType::QString)
            continue;
        std::string text = value.toString().toStdString();
        // Too long for the room is skipped alone; the values after it still load.
        if (text.size() + 1 > kValueRoom)
            continue;
        values.emplace_back(name.toStdString(), std::move(text));
    }
    std::sort(values.begin(), values.end());

    for (const auto& [name, text] : values) {
        const PreferenceKey* key = findKey(name);
        if (key && parse(preferences, *key, text) && name == "decodedirectory")
            preferences.decodeDirectoryKnown = true;
    }

    if (!preferences.decodeDirectoryKnown || preferences.decodeDirectory.empty()) {
        preferences.useDecodeDirectory = false;
    } else if (preferences.useDecodeDirectory) {
        try {
            Vek::makeDirectories(preferences.decodeDirectory);
        } catch (const Vek::Error&) {
            // The first job that decodes into it tries again and logs why it cannot.
        }
    }
    return preferences;
}

void savePreferences(const Preferences& preferences)
{
    QSettings store = openStore();
    createStore(store.fileName().toStdString());
    for (const PreferenceKey& key : kPreferenceKeys) {
        if (key.saved)
            store.setValue(QString::fromLatin1(key.name), QString::fromStdString(format(preferences, key)));
    }
    store.sync();
    if (store.status() != QSettings::NoError)
        throwCantWrite(EACCES);
}

Preferences currentPreferences()
{
    const std::lock_guard lock(gPreferencesLock);
    return gPreferences;
}

void setCurrentPreferences(const Preferences& preferences)
{
    const std::lock_guard lock(gPreferencesLock);
    gPreferences = preferences;
}
