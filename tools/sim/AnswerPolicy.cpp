/*
 * Decides what to do with one request without touching a socket. A typed directive is chosen
 * before a scripted one; those that only alter delivery are noted in the answer and then set
 * aside, so that the table, the LED text or the refusal supplies the content.
 */
#include "AnswerPolicy.h"

Answer answerFor(const SessionMessage& request, const ModemAction* scripted, const AnswerTable& table,
                 AnswerState& state)
{
    const std::string text = request.text.c_str();
    std::optional<ModemAction> action;
    if (scripted)
        action = *scripted;
    // Clearing the typed directive confines it to one request; a scripted one for the same request
    // is passed over.
    if (state.typed) {
        action = state.typed;
        state.typed.reset();
    }
    Answer answer;
    if (action && (action->kind == ModemAction::Leds || action->kind == ModemAction::Twice ||
                   action->kind == ModemAction::Cut)) {
        if (action->kind == ModemAction::Leds) {
            state.leds = action->text;
        } else if (action->kind == ModemAction::Twice) {
            answer.copies = 2;
        } else {
            answer.cutAfter = action->octets;
            answer.then = action->then;
        }
        // With no action left, the usual answer is looked up below: "cut 20" on "alarm leds" still
        // builds the full LED reply, with cutAfter at 20.
        action.reset();
    }

    answer.reply.clientId = request.clientId;
    answer.reply.clientTag = request.clientTag;
    auto listed = table.find(text);
    // A table row for "alarm leds" is ignored, so state.leds stays its only usual answer.
    if (!action && text != "alarm leds" && listed != table.end())
        action = listed->second;
    if (!action) {
        if (text == "alarm leds") {
            answer.reply.text = state.leds.c_str();
            answer.reply.success = 1;
        } else {
            answer.reply.text = ("unknown command: " + text).c_str();
            answer.reply.success = 0;
        }
        return answer;
    }
    switch (action->kind) {
    case ModemAction::Reply:
        answer.reply.text = action->text.c_str();
        answer.reply.success = action->success;
        break;
    case ModemAction::Raw:
        answer.kind = Answer::Raw;
        answer.octets = action->text;
        answer.then = action->then;
        break;
    case ModemAction::Stall:
        answer.kind = Answer::Hold;
        break;
    case ModemAction::Reset:
        answer.kind = Answer::Reset;
        break;
    case ModemAction::Close:
        answer.kind = Answer::Close;
        break;
    case ModemAction::Leds:
    case ModemAction::Twice:
    case ModemAction::Cut:
        break;
    }
    return answer;
}
