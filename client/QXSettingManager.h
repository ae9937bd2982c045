#pragma once

#include <filesystem>
#include <string>

// The "setting" file and named directories in the app's Documents directory.
class QXSettingManager {
public:
    // The process's manager, over the utilities' Documents directory at its first use.
    static QXSettingManager& shareSettingManager();
    // A manager over a given Documents directory (tests, tools).
    explicit QXSettingManager(std::filesystem::path documentsDirectory)
        : documents_(std::move(documentsDirectory)) {}

    bool loadSettingFile() const { return false; }
    const std::filesystem::path& documentsDirectory() const { return documents_; }

    // Creates the empty "setting" file in the Documents directory when it is missing.
    void createSettingFile() const;
    // true when a file exists at the path; otherwise creates it empty and answers whether
    // that worked.
    bool checkFileExistAndCreate(const std::filesystem::path& path) const;
    // Creates the directory, with its missing parents, in the Documents directory.
    bool createDirectoryWithName(const std::string& name) const;

private:
    std::filesystem::path documents_;
};
