#pragma once
// The custom events of the window program. Workers post them from their own
// threads; they are handled on the window thread.

#include <wx/event.h>

#include <string>

#include "core/worker.h"

namespace parlaverse::gui {

/// A worker's result record, for the page that started the worker.
class WorkerEvent : public wxEvent {
public:
    explicit WorkerEvent(WorkRecord result_ = {}, wxEventType type = wxEVT_NULL)
        : wxEvent(0, type), result(std::move(result_)) {}
    wxEvent* Clone() const override { return new WorkerEvent(*this); }
    WorkRecord result;
};
wxDECLARE_EVENT(EVT_WORKER, WorkerEvent);
// The detection worker's DetectionWorkerEvent is in dblist/detection.h: the
// "Databases" tab owns that worker.

/// A file to open, posted by the program's start for each file it was given.
class OpenDatabaseEvent : public wxEvent {
public:
    explicit OpenDatabaseEvent(std::string file_ = {});
    wxEvent* Clone() const override { return new OpenDatabaseEvent(*this); }
    std::string file;
};
wxDECLARE_EVENT(EVT_OPEN_DATABASE, OpenDatabaseEvent);

/// A database page's request to the main window (comparing its database).
class DatabasePageEvent : public wxCommandEvent {
public:
    DatabasePageEvent(wxWindow* source_ = nullptr, bool compare_ = false, wxWindow* target_ = nullptr);
    wxEvent* Clone() const override { return new DatabasePageEvent(*this); }
    wxWindow* source;
    bool compare;
    wxWindow* target;
};
wxDECLARE_EVENT(EVT_DATABASE_PAGE, DatabasePageEvent);

}  // namespace parlaverse::gui
