/*
 * Defines the event types that the header declares, and the constructors that tie two of the
 * events to their type, so a poster passes only the contents.
 */
#include "gui/app/events.h"

namespace parlaverse::gui {

wxDEFINE_EVENT(EVT_WORKER, WorkerEvent);
wxDEFINE_EVENT(EVT_OPEN_DATABASE, OpenDatabaseEvent);
wxDEFINE_EVENT(EVT_DATABASE_PAGE, DatabasePageEvent);

OpenDatabaseEvent::OpenDatabaseEvent(std::string file_)
    : wxEvent(0, EVT_OPEN_DATABASE), file(std::move(file_)) {}

DatabasePageEvent::DatabasePageEvent(wxWindow* source_, bool compare_, wxWindow* target_)
    : wxCommandEvent(EVT_DATABASE_PAGE), source(source_), compare(compare_), target(target_) {}

}  // namespace parlaverse::gui
