#pragma once
// Answers the window's questions in place of its dialogs and records what it
// asked and what it would have opened, for as long as it lives: message
// boxes answered from `answers` in turn, then `answer` (wxOK to a yes/no
// question is its yes); text entries from `texts` (absent when none is
// left); multiple choices from `choices` (cancelled when none is left);
// file dialogs by `file_hook` when set, else with `file_answer`; folders
// with `folder_answer`. Files, addresses and files shown in their folder are
// recorded in `reached` ("file PATH", "url ADDRESS", "show PATH"), files
// opened or shown also in `opened`.

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "gui/controls/ask.h"

namespace parlaverse::gui::test {

class PromptRecorder {
public:
    PromptRecorder() {
        UserPrompts prompts;
        prompts.message = [this](const wxString& message, const wxString&, long style, wxWindow*) {
            asked.push_back(message.utf8_string());
            int reply = answer;
            if (!answers.empty()) {
                reply = answers.front();
                answers.pop_front();
            }
            if ((style & wxYES_NO) && reply == wxOK) return int(wxYES);
            return reply;
        };
        prompts.text = [this](const wxString& message, const wxString&, const wxString& value,
                              wxWindow*) -> std::optional<wxString> {
            asked.push_back(message.utf8_string());
            offered.push_back(value.utf8_string());
            if (texts.empty()) return std::nullopt;
            std::string text = texts.front();
            texts.pop_front();
            return wxString::FromUTF8(text);
        };
        prompts.choices = [this](const wxString& message, const wxString&, const std::vector<wxString>& items,
                                 wxWindow*) -> std::optional<std::vector<int>> {
            asked.push_back(message.utf8_string());
            std::vector<std::string> shown;
            for (const auto& item : items) shown.push_back(item.utf8_string());
            choice_items.push_back(shown);
            if (choices.empty()) return std::nullopt;
            std::vector<int> chosen = choices.front();
            choices.pop_front();
            return chosen;
        };
        prompts.file = [this](const FileRequest& request, wxWindow*) {
            file_requests.push_back(request.message.utf8_string());
            if (file_hook) return file_hook(request);
            return FileAnswer{file_answer, request.filter_index};
        };
        prompts.folder = [this](const wxString& message, const std::string&, wxWindow*) {
            asked.push_back(message.utf8_string());
            return folder_answer;
        };
        prompts.open_file = [this](const std::string& path) {
            opened.push_back(path);
            reached.push_back("file " + path);
            return true;
        };
        prompts.open_address = [this](const std::string& address) {
            reached.push_back("url " + address);
            return true;
        };
        prompts.show_file = [this](const std::string& path) {
            opened.push_back(path);
            reached.push_back("show " + path);
            return true;
        };
        set_user_prompts(std::move(prompts));
    }
    ~PromptRecorder() { set_user_prompts({}); }
    PromptRecorder(const PromptRecorder&) = delete;
    PromptRecorder& operator=(const PromptRecorder&) = delete;

    std::vector<std::string> asked, offered, file_requests, reached, opened;
    std::deque<int> answers;
    int answer = wxOK;
    std::deque<std::string> texts;
    std::deque<std::vector<int>> choices;
    std::vector<std::vector<std::string>> choice_items;
    std::function<FileAnswer(const FileRequest&)> file_hook;
    std::string file_answer, folder_answer;
};

}  // namespace parlaverse::gui::test
