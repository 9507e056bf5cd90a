#pragma once
// A chat's collected statistics as a template value, for the statistics page.

#include "export/script_value.h"
#include "message/statistics.h"

namespace parlaverse {

/// The statistics: the totals by their names (total, messages, chars, smses,
/// smschars, calls, calldurations, files, bytes, shares, sharebytes,
/// startdate, enddate), info_items ({label, value} pairs), counts (identity
/// to that person's totals by the same names), wordcloud and wordclouds
/// (identity to words; each word {word, count, size}), emoticons (key to
/// identity to count), shared_media (in time order: id, author,
/// author_name, filename, filesize, filepath, datetime) and transfers (the
/// file transfer rows, with message_id), and emoticon_info(key) ({known,
/// title}). Read when the template runs: the statistics must
/// outlive the run.
ScriptValue script_statistics(const ChatStatistics& stats);

}  // namespace parlaverse
