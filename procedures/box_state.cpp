/*
 * Works out what a command that stopped part-way left in the box and what one that passed left,
 * from the command, the step it ended in and how many erase or program requests had gone out.
 * StateAfterStop and PartsAfterStop both treat zero requests sent as an unchanged box. Past that,
 * StateAfterStop words the result mainly by step and PartsAfterStop sorts mainly by command.
 * UpdatePastFirmware tells whether an update's step lies among the logic steps or the version read
 * after them.
 */
#include "procedures/box_state.h"

namespace zev {

std::string StateAfterStop(BoxCommand command, Step step, uint32_t changesSent) {
  // With nothing erased or programmed the step does not matter: an update stopped in
  // kFirmwareProgram with 0 requests sent gets this text.
  if (changesSent == 0) return "the box was not changed";
  switch (step) {
    case Step::kFirmwareErase:
    // Erasing and programming share one text, because either leaves the firmware sectors without a
    // finished image.
    case Step::kFirmwareProgram:
      return "firmware erased: run update again";
    case Step::kFirmwareReadBack:
      return "firmware programmed, not marked valid: run update again";
    case Step::kLogicErase:
      // kErase also passes through the logic erase, and there the flash sectors are still to come,
      // so that command is sent back to erase rather than update.
      return command == BoxCommand::kErase ? "partly erased: run erase or update again"
                                           : "logic device erased: run update again";
    case Step::kLogicProgram:
    case Step::kLogicVerify:
      // The signature goes in last, so the box does not claim the new logic.
      return command == BoxCommand::kErase ? "partly erased: run erase or update again"
                                           : "logic device partly programmed, not signed: run update again";
    case Step::kFlashErase:
      return "partly erased: run erase or update again";
    case Step::kSetup:
      return "setup partly written: run transmit again";
    case Step::kIdentify:
      return "updated, but the new versions were not read back: run current";
    // A step not named above is worded by the command alone. For example, kFlashProgram during
    // restore gets the restore text, and an update ending in kLogicFile gets the last line.
    default:
      break;
  }
  if (command == BoxCommand::kErase) return "partly erased: run erase or update again";
  if (command == BoxCommand::kTransmit) return "setup partly written: run transmit again";
  if (command == BoxCommand::kRestore) return "flash partly restored, not marked valid: run restore again";
  return "firmware updated, logic not: run update again";
}

// True only for the logic steps and kIdentify. Every other step, including the firmware steps and
// kNone, gives false.
bool UpdatePastFirmware(Step step) {
  switch (step) {
    case Step::kLogicFile:
    case Step::kLogicIsp:
    case Step::kLogicDevice:
    case Step::kLogicErase:
    case Step::kLogicProgram:
    case Step::kLogicVerify:
    case Step::kIdentify:
      return true;
    default:
      return false;
  }
}

PartsInDoubt PartsAfterStop(BoxCommand command, Step step, uint32_t changesSent) {
  // All three flags start false, so an early return or an unlisted command reports nothing in
  // doubt.
  PartsInDoubt parts;
  if (changesSent == 0) return parts;
  switch (command) {
    case BoxCommand::kUpdate:
      switch (step) {
        case Step::kFirmwareErase:
        case Step::kFirmwareProgram:
        case Step::kFirmwareReadBack:
          parts.firmware = true;
          break;
        // Before the erase the logic device is as it was; after it, and
        // until the signature is in, it is anything.
        case Step::kLogicFile:
        case Step::kLogicIsp:
        case Step::kLogicDevice:
        case Step::kIdentify:
          break;
        // Any update step not named above marks the logic device, which covers erase, program and
        // verify.
        default:
          parts.logic = true;
          break;
      }
      break;
    case BoxCommand::kErase:
      // The logic device goes first and was erased whole when the flash
      // sectors failed.
      parts.firmware = true;
      parts.setup = true;
      // kFlashErase gives firmware and setup but not logic, while any other step, kLogicErase
      // included, marks all three.
      parts.logic = step != Step::kFlashErase;
      break;
    case BoxCommand::kTransmit:
      parts.setup = true;
      break;
    case BoxCommand::kRestore:
      parts.firmware = true;
      parts.setup = true;
      break;
    // kConnect, kCurrent, kVerify and kBackup leave every flag false.
    default:
      break;
  }
  return parts;
}

std::string StateAfterCompletion(BoxCommand command) {
  // Commands that change nothing fall through to the same text as an untouched box.
  switch (command) {
    case BoxCommand::kUpdate: return "update complete: the box has the newest firmware and logic versions";
    case BoxCommand::kErase: return "erase complete: the flash sectors and the logic device are erased";
    case BoxCommand::kTransmit: return "transmit complete: the setup is written";
    case BoxCommand::kRestore: return "restore complete: the backup is in flash and marked valid";
    default: break;
  }
  return "the box was not changed";
}

}  // namespace zev
