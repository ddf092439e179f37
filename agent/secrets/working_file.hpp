// The working files through which platform clients keep a login they renew themselves
// (the YouTube token, the RUTUBE cookies): a private disk file, or, while the phone lock
// is on, a file held only in memory. Any thread; a MemFile owns its text and its hook.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace lumar::secrets {

class WorkingFile {
public:
    virtual ~WorkingFile() = default;
    virtual bool exists() const = 0;
    // Throws std::filesystem::filesystem_error (no such file) when there is nothing.
    virtual std::string read_text() const = 0;
    // A whole, owner-only replacement of the content.
    virtual void write_text(std::string_view text) = 0;
    virtual void set_mode(std::filesystem::perms mode) = 0;
    virtual void remove(bool missing_ok = false) = 0;
    // Moves this file's content onto `target`, which then holds it; this one is gone.
    virtual void replace(WorkingFile& target) = 0;
    // The sibling "name<suffix>".
    virtual std::shared_ptr<WorkingFile> with_suffix(std::string_view suffix) const = 0;
    virtual std::filesystem::path folder() const = 0;
    virtual std::string name() const = 0;
    // The path to open as a real file. A memory file throws: a secret must not be
    // written to disk by code that expected a path.
    virtual std::filesystem::path disk_path() const = 0;
};

class DiskFile final : public WorkingFile {
public:
    explicit DiskFile(std::filesystem::path path) : path_(std::move(path)) {}
    bool exists() const override;
    std::string read_text() const override;
    void write_text(std::string_view text) override;
    void set_mode(std::filesystem::perms mode) override;
    void remove(bool missing_ok = false) override;
    void replace(WorkingFile& target) override;
    std::shared_ptr<WorkingFile> with_suffix(std::string_view suffix) const override;
    std::filesystem::path folder() const override { return path_.parent_path(); }
    std::string name() const override { return path_.filename().string(); }
    std::filesystem::path disk_path() const override { return path_; }

private:
    std::filesystem::path path_;
};

class MemFile final : public WorkingFile {
public:
    using WriteHook = std::function<void(std::string_view text)>;
    // `stands_for` is the disk path this file replaces; `on_write` is called with every
    // text written, right after it is held.
    explicit MemFile(std::filesystem::path stands_for, WriteHook on_write = {});
    bool exists() const override;
    std::string read_text() const override;
    void write_text(std::string_view text) override;
    void set_mode(std::filesystem::perms) override {}
    void remove(bool missing_ok = false) override;
    void replace(WorkingFile& target) override;
    // A new memory file, except ".lock": the lock that serialises renewals is an empty
    // real file and stays on disk.
    std::shared_ptr<WorkingFile> with_suffix(std::string_view suffix) const override;
    std::filesystem::path folder() const override { return path_.parent_path(); }
    std::string name() const override { return path_.filename().string(); }
    std::filesystem::path disk_path() const override;
    // Drops the text without calling the hook.
    void clear();

private:
    std::filesystem::path path_;
    WriteHook on_write_;
    mutable std::mutex mutex_;
    std::optional<std::string> text_;
};

}  // namespace lumar::secrets
