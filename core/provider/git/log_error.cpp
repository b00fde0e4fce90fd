/*
 * Builds the errors that reading and writing an event log can end in, then turns one into the
 * user's sentence and into the task layer's error. Each factory starts from of() and moves in just
 * the values its kind needs. log_error_text picks the sentence by kind, so a field that belongs to
 * another kind is never shown. signing_key_refusal carries that same sentence on and decides only
 * how the task layer classes it.
 */
#include "core/provider/git/log_error.h"

namespace qmr {
namespace {
// Fields a factory does not set keep their defaults, so two errors built by the same factory from
// equal arguments compare equal under the defaulted operator==.
LogError of(LogError::Kind kind) {
  LogError e;
  e.kind = kind;
  return e;
}
}  // namespace

LogError LogError::git(std::string message) {
  LogError e = of(Kind::Git);
  e.message = std::move(message);
  return e;
}

// The line is printed as given, with nothing added, so the caller passes a number that already
// counts from 1.
LogError LogError::bad_line(std::string ref, std::string file, std::string message,
                            std::string detail, uint64_t line) {
  LogError e = of(Kind::BadLine);
  e.ref = std::move(ref);
  e.file = std::move(file);
  e.message = std::move(message);
  e.detail = std::move(detail);
  e.line = line;
  return e;
}

LogError LogError::not_actor_id(std::string text) {
  LogError e = of(Kind::NotActorId);
  e.text = std::move(text);
  return e;
}

// Both arguments are plain strings, so a swapped call still compiles and accuses the wrong actor:
// the event's actor comes first, the log's owner second.
LogError LogError::foreign_event(std::string event_actor, std::string log_actor) {
  LogError e = of(Kind::ForeignEvent);
  e.event_actor = std::move(event_actor);
  e.log_actor = std::move(log_actor);
  return e;
}

LogError LogError::reserved_field(std::string name) {
  LogError e = of(Kind::ReservedField);
  e.name = std::move(name);
  return e;
}

LogError LogError::contended(std::string ref, uint32_t attempts) {
  LogError e = of(Kind::Contended);
  e.ref = std::move(ref);
  e.attempts = attempts;
  return e;
}

LogError LogError::write(std::string message) {
  LogError e = of(Kind::Write);
  e.message = std::move(message);
  return e;
}

LogError LogError::name_not_text(std::string tree) {
  LogError e = of(Kind::NameNotText);
  e.tree = std::move(tree);
  return e;
}

LogError LogError::ref_directory_clash(std::string ref, std::string found) {
  LogError e = of(Kind::RefDirectoryClash);
  e.ref = std::move(ref);
  e.found = std::move(found);
  return e;
}

LogError LogError::rewritten(std::string ref, std::string message) {
  LogError e = of(Kind::Rewritten);
  e.ref = std::move(ref);
  e.message = std::move(message);
  return e;
}

LogError LogError::signing_key(std::string message) {
  LogError e = of(Kind::SigningKey);
  e.message = std::move(message);
  return e;
}

LogError LogError::not_event_file(std::string ref, std::string name, std::string entry_type) {
  LogError e = of(Kind::NotEventFile);
  e.ref = std::move(ref);
  e.name = std::move(name);
  e.entry_type = std::move(entry_type);
  return e;
}

// An empty repair is a valid argument and means that no earlier commit is known; it selects the
// other sentence and the other git command in log_error_text.
LogError LogError::missing_tip(std::string ref, std::string missing, std::string repair) {
  LogError e = of(Kind::MissingTip);
  e.ref = std::move(ref);
  e.missing = std::move(missing);
  e.repair = std::move(repair);
  return e;
}

std::string log_error_text(const LogError& e) {
  static const std::string dash = " \u2014 ";
  // There is no default label, so a compiler that checks switches over enums can point at a newly
  // added kind that has no sentence yet.
  switch (e.kind) {
    case LogError::Kind::Git:
      return e.message;
    case LogError::Kind::BadLine:
      return e.ref + ":" + e.file + ", line " + std::to_string(e.line) + ": " + e.message +
             (e.detail.empty() ? "" : dash + e.detail);
    case LogError::Kind::NotActorId:
      return "'" + e.text + "' is not an actor id" + dash + "expected <machine>-<role>-<random>";
    case LogError::Kind::ForeignEvent:
      return "an event of '" + e.event_actor + "' cannot go into the log of '" + e.log_actor + "'";
    case LogError::Kind::ReservedField:
      return "an event's body cannot carry the field '" + e.name + "'" + dash +
             "that name is the event's own";
    case LogError::Kind::Contended:
      return e.ref + " moved under all " + std::to_string(e.attempts) + " attempts" + dash +
             "is a second process writing this actor's log?";
    case LogError::Kind::Write:
      return "could not write an event: " + e.message;
    case LogError::Kind::NameNotText:
      return e.tree + ": a name in this log's tree is not text" + dash + "refusing to rewrite it";
    case LogError::Kind::RefDirectoryClash:
      return e.ref + " cannot be written because " + e.found + " exists" + dash +
             "git cannot hold a ref and a directory of the same name, so that ref has to go "
             "before this log can start";
    case LogError::Kind::Rewritten:
      return e.ref + ": " + e.message + dash +
             "a log is only ever appended to, so what this ref holds is not the log it claims "
             "to be";
    case LogError::Kind::SigningKey:
      return "the signing key: " + e.message;
    case LogError::Kind::NotEventFile:
      return e.ref + ": '" + e.name + "' is a " + e.entry_type + ", not a file of events" + dash +
             "refusing to replace it";
    case LogError::Kind::MissingTip:
      // The command names the new commit and then the missing one. git update-ref moves a ref only
      // while it still holds that last value, so a ref that has changed since the error was made
      // stays as it is.
      if (!e.repair.empty()) {
        return "the log " + e.ref + " is broken: it points at commit " + e.missing +
               ", which this repository no longer holds (git's gc removed it while the log "
               "was written), so the log can be neither read nor added to" + dash +
               "a person repairs it by pointing it back at its last commit that still exists, "
               "with the events up to there: git update-ref " + e.ref + " " + e.repair + " " +
               e.missing;
      }
      // Here too the missing commit is given as the expected old value, so the deletion goes
      // through only while the ref still points at it.
      return "the log " + e.ref + " is broken: it points at commit " + e.missing +
             ", which this repository no longer holds (git's gc removed it while the log was "
             "written), so the log can be neither read nor added to" + dash +
             "no earlier commit of it is known here; a person repairs it by starting the log "
             "anew, which leaves its events off the board: git update-ref -d " + e.ref + " " +
             e.missing;
  }
  // Reached only when kind holds a value outside the enumerators; without it the function would
  // end with no return value, which is undefined behaviour.
  return e.message;
}

// Takes every kind of LogError, not just the signing key's. The sentence is made before the
// switch, so all three outcomes carry the same words.
TaskError signing_key_refusal(const LogError& e) {
  std::string text = log_error_text(e);
  switch (e.kind) {
    case LogError::Kind::NotActorId:
    case LogError::Kind::ForeignEvent:
    case LogError::Kind::ReservedField:
    case LogError::Kind::RefDirectoryClash:
    case LogError::Kind::Rewritten:
    case LogError::Kind::NotEventFile:
    case LogError::Kind::MissingTip:
      return TaskError::refused(std::move(text));
    case LogError::Kind::SigningKey:
      // The code tells this refusal apart without reading its sentence; the params stay empty
      // because the text is already complete.
      return TaskError::coded(Refusal{text, "task-signing-key", {}});
    // These kinds are listed rather than left to a default, so that a new kind has to be classed
    // on purpose; they leave the switch for the shared return below.
    case LogError::Kind::Git:
    case LogError::Kind::BadLine:
    case LogError::Kind::Contended:
    case LogError::Kind::Write:
    case LogError::Kind::NameNotText:
      break;
  }
  return TaskError::ask_failed(std::move(text));
}

}  // namespace qmr
