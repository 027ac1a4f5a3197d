// fleet/device_record.cpp: the names of a run's stages and outcomes, as
// the live view, the reports and the manual page write them.
#include "fleet/device_record.h"

namespace fleet {

// Maps each Stage to the word the live view and the reports show; the switch names every
// enumerator.
const char *stage_name(Stage stage)
{
    switch (stage) {
    case Stage::queued: return "queued";
    case Stage::starting: return "starting";
    case Stage::connecting: return "connecting";
    case Stage::confirm: return "confirm";
    case Stage::waiting: return "waiting";
    case Stage::uploading: return "uploading";
    case Stage::flashing: return "flashing";
    case Stage::checking: return "checking";
    case Stage::ended: return "ended";
    }
    // Reached only for a value outside the enumerators, such as an integer cast to Stage.
    return "?";
}

// Outcome::none reads "running", because it marks a device still at work; three of the words hold
// a space ("not started", "password needed", "no answer").
const char *outcome_name(Outcome outcome)
{
    switch (outcome) {
    case Outcome::none: return "running";
    case Outcome::upgraded: return "upgraded";
    case Outcome::unconfirmed: return "unconfirmed";
    case Outcome::current: return "current";
    case Outcome::skipped: return "skipped";
    case Outcome::delivered: return "delivered";
    case Outcome::read: return "read";
    case Outcome::failed: return "failed";
    case Outcome::cancelled: return "cancelled";
    case Outcome::not_started: return "not started";
    case Outcome::password_needed: return "password needed";
    case Outcome::no_answer: return "no answer";
    }
    // As in stage_name: only a value outside Outcome's enumerators gets here.
    return "?";
}

}  // namespace fleet
