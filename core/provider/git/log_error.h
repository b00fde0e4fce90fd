#pragma once
// The one error type of the code that reads and writes the event logs, and its text.
#include <cstdint>
#include <string>

#include "core/task/model.h"

namespace qmr {

struct LogError {
  enum class Kind : uint8_t {
    Git,                // git could not start, failed, or lacks an object it should hold
    BadLine,            // a chunk line that is not text, is empty, or is not an event
    NotActorId,         // a text that is not <machine>-<role>-<random>
    ForeignEvent,       // an event offered to another actor's log
    ReservedField,      // a body member named like one of the event's own fields
    Contended,          // the log's ref moved under every attempt
    Write,              // an event that could not be written
    NameNotText,        // a tree entry whose name is not UTF-8
    RefDirectoryClash,  // refs exist inside the log ref's path
    Rewritten,          // a log that was not only appended to
    SigningKey,         // this machine's signing key
    NotEventFile,       // a non-file entry named like a chunk
    MissingTip,         // the log's ref names a commit the repository no longer holds
  };
  Kind kind = Kind::Git;
  std::string message;      // Git, BadLine, Write, Rewritten, SigningKey
  std::string ref;          // BadLine, Contended, RefDirectoryClash, Rewritten, NotEventFile
  std::string file;         // BadLine: the chunk file
  std::string detail;       // BadLine: may be empty
  uint64_t line = 0;        // BadLine: from 1
  uint32_t attempts = 0;    // Contended
  std::string text;         // NotActorId
  std::string event_actor;  // ForeignEvent
  std::string log_actor;    // ForeignEvent
  std::string name;         // ReservedField: the member; NotEventFile: the entry
  std::string tree;         // NameNotText: what was listed
  std::string found;        // RefDirectoryClash: the ref inside the path
  std::string entry_type;   // NotEventFile
  std::string missing;      // MissingTip: the commit the ref names
  std::string repair;       // MissingTip: the last commit of the log that still exists, if known

  static LogError git(std::string message);
  static LogError bad_line(std::string ref, std::string file, std::string message,
                           std::string detail, uint64_t line);
  static LogError not_actor_id(std::string text);
  static LogError foreign_event(std::string event_actor, std::string log_actor);
  static LogError reserved_field(std::string name);
  static LogError contended(std::string ref, uint32_t attempts);
  static LogError write(std::string message);
  static LogError name_not_text(std::string tree);
  static LogError ref_directory_clash(std::string ref, std::string found);
  static LogError rewritten(std::string ref, std::string message);
  static LogError signing_key(std::string message);
  static LogError not_event_file(std::string ref, std::string name, std::string entry_type);
  static LogError missing_tip(std::string ref, std::string missing, std::string repair);

  friend bool operator==(const LogError&, const LogError&) = default;
};

// The message users see; a LogError never shows a kind name of its own.
std::string log_error_text(const LogError& e);

// How the git provider hands a log error on: Refused for what the log forbids, the
// coded refusal "task-signing-key" for the signing key, AskFailed for everything else;
// the sentence is always log_error_text.
TaskError signing_key_refusal(const LogError& e);

}  // namespace qmr
