#pragma once
// The base of the tests of the application window: isolated settings (no
// log file), questions answered and what the window opens recorded by
// PromptRecorder; the main window made by start() and destroyed after the
// test.

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/weakref.h>

#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "prompt_recorder.h"
#include "support/settings.h"
#include "support/test_support.h"

namespace parlaverse::gui {
class DatabasePage;
class MainWindow;
}  // namespace parlaverse::gui

namespace parlaverse::gui::test {

class WindowTest : public ::testing::Test, public PromptRecorder {
protected:
    void SetUp() override;
    void TearDown() override;
    /// Makes the main window and waits until it is on screen.
    MainWindow* start();
    /// Opens the file as the window does and waits until its page may close
    /// and its information is in; null when the window refused the file.
    DatabasePage* open_page(const std::filesystem::path& file);

    parlaverse::test::TempDir dir;
    std::optional<parlaverse::test::IsolatedSettings> settings;
    MainWindow* window = nullptr;
    wxWeakRef<wxFrame> ref;
};

}  // namespace parlaverse::gui::test
