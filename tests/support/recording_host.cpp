/*
 * Implements the recording dialog host: instead of windows it keeps each control's state in a map
 * keyed by id, filled from dialog templates, and logs calls such as menus, message boxes and modal
 * runs for the test to inspect. Scripted answers are taken from the front of queues, with a
 * default once a queue is empty. PumpEvents runs posted events until the queue is empty or
 * DestroyWindow has queued a quit. Boxes opened beside the window add their controls to the same
 * map, and CloseBox erases them. Only RecordingModalBox is guarded by a mutex, so its end may come
 * from another thread.
 */
#include "support/recording_host.h"

#include "platform/resources.h"
#include "window/dialog_templates.h"

namespace {

// Each control starts from defaults with the template's rect and text; a bitmap goes through
// SetControlImage, so the rect takes the bitmap's size when its resource info is known.
void RecordControls(RecordingHost& host, const DialogTemplate& dialog) {
    for (const ControlTemplate& control : dialog.controls) {
        RecordedControl& recorded = host.Control(control.id);
        // The reset clears state left by an earlier dialog or box that used the same id.
        recorded = {};
        recorded.rect = control.rect;
        recorded.text = control.text;
        if (control.bitmapId != 0) host.SetControlImage(control.id, control.bitmapId);
        // The template's own picture is not counted, so imageSets counts only pictures set later.
        recorded.imageSets = 0;
    }
}

}  // namespace

bool RecordingHost::CreateDialogWindow(int templateId, IDialogEvents* dialogEvents) {
    const DialogTemplate* dialog = FindDialogTemplate(templateId);
    if (dialog == nullptr) return false;
    events = dialogEvents;
    m_alive = true;
    windowRect = {0, 0, dialog->size.width, dialog->size.height};
    RecordControls(*this, *dialog);
    return true;
}

void RecordingHost::DestroyWindow() {
    if (!m_alive) return;
    while (!m_boxes.empty()) CloseBox(m_boxes.begin()->first);
    m_alive = false;
    // The next PumpEvents returns false once and then clears the flag.
    m_quitQueued = true;
}

int RecordingHost::TrackPopupMenu(const std::vector<MenuItem>& items, int, int) {
    menus.push_back(items);
    if (menuPicks.empty()) return 0;
    int pick = menuPicks.front();
    menuPicks.pop_front();
    return pick;
}

bool RecordingHost::OpenBox(int templateId) {
    const DialogTemplate* dialog = FindDialogTemplate(templateId);
    if (dialog == nullptr || !m_alive || IsBoxOpen(templateId)) return false;
    RecordControls(*this, *dialog);
    // CloseBox removes exactly these ids, so a control that shares an id with a window control is
    // erased with the box.
    for (const ControlTemplate& control : dialog->controls) m_boxes[templateId].push_back(control.id);
    return true;
}

void RecordingHost::CloseBox(int templateId) {
    auto box = m_boxes.find(templateId);
    if (box == m_boxes.end()) return;
    for (int id : box->second) m_controls.erase(id);
    m_boxes.erase(box);
}

bool RecordingHost::SetWindowRegion(int width, int height) { return width > 0 && height > 0; }

void RecordingHost::AppendSystemMenuItem(int commandId, const std::string& text) {
    systemMenu.emplace_back(commandId, text);
}

bool RecordingHost::PumpEvents(int maxWaitMs) {
    pumpWaits.push_back(maxWaitMs);
    for (;;) {
        // Checked before each event, so an event that destroys the window ends the drain right
        // after it; true means the queue ran dry.
        if (m_quitQueued) {
            m_quitQueued = false;
            return false;
        }
        if (m_events.empty()) return true;
        // The event leaves the queue before it runs, so events it posts run in the same drain.
        auto event = std::move(m_events.front());
        m_events.pop_front();
        event();
    }
}

void RecordingHost::MoveControl(int id, const Rect& rect, bool) {
    m_controls[id].rect = rect;
    ++m_controls[id].moves;
}

void RecordingHost::SetControlImage(int id, int bitmapId) {
    RecordedControl& control = m_controls[id];
    control.bitmapId = bitmapId;
    ++control.imageSets;
    // Only the size follows the bitmap; the position is kept.
    if (auto info = platform::BitmapResourceInfo(bitmapId)) {
        control.rect.width = info->width;
        control.rect.height = info->height;
    }
}

void RecordingHost::SetControlFont(int id, const std::string& face, int points) {
    m_controls[id].font = face + " " + std::to_string(points);
}

int RecordingHost::ComboAddString(int id, const std::string& text) {
    m_controls[id].items.push_back(text);
    return static_cast<int>(m_controls[id].items.size()) - 1;
}

int RecordingHost::ComboInsertString(int id, int row, const std::string& text) {
    auto& items = m_controls[id].items;
    // Rows out of range append: with 3 items, row 7 or -1 inserts at 3 and returns 3.
    if (row < 0 || row > static_cast<int>(items.size())) row = static_cast<int>(items.size());
    items.insert(items.begin() + row, text);
    return row;
}

void RecordingHost::ComboSetCurSel(int id, int row) {
    RecordedControl& control = m_controls[id];
    control.curSel = row >= 0 && row < static_cast<int>(control.items.size()) ? row : -1;
}

std::string RecordingHost::ComboItemText(int id, int row) {
    const auto& items = m_controls[id].items;
    if (row < 0 || row >= static_cast<int>(items.size())) return {};
    return items[static_cast<size_t>(row)];
}

void RecordingHost::AnswerNextBoxes(std::vector<int> answers) {
    m_answers.insert(m_answers.end(), answers.begin(), answers.end());
}

void RecordingHost::FireTimer(unsigned id) {
    if (events != nullptr) events->OnTimer(id);
}

int RecordingHost::MessageBox(const std::string& text, const std::string& caption, unsigned flags) {
    boxes.push_back({text, caption, flags});
    if (onMessageBox) onMessageBox(boxes.back());
    // IDOK when the script is used up.
    if (m_answers.empty()) return IDOK;
    int answer = m_answers.front();
    m_answers.pop_front();
    return answer;
}

void RecordingModalBox::EndDialog(int result) {
    std::lock_guard lock(m_mutex);
    // The first result wins; later calls only wake waiters again.
    if (!m_result) m_result = result;
    m_ended.notify_all();
}

int RecordingModalBox::Wait(int escapeAfterMs) {
    std::unique_lock lock(m_mutex);
    if (escapeAfterMs < 0) {
        m_ended.wait(lock, [&] { return m_result.has_value(); });
    } else if (!m_ended.wait_for(lock, std::chrono::milliseconds(escapeAfterMs),
                                 [&] { return m_result.has_value(); })) {
        // A timeout counts as Escape; because m_result is then set, a later EndDialog cannot
        // change it.
        m_result = IDCANCEL;
    }
    return *m_result;
}

std::unique_ptr<IModalBox> RecordingHost::CreateModalBox(int templateId) {
    return std::make_unique<RecordingModalBox>(templateId);
}

int RecordingHost::RunModal(IModalBox& box) {
    // The cast relies on the box coming from this host's CreateModalBox.
    auto& modal = static_cast<RecordingModalBox&>(box);
    modalRuns.push_back(modal.templateId);
    return modal.Wait(modalEscapeAfterMs);
}

void RecordingHost::SetControlText(int id, const std::string& text) {
    m_controls[id].text = text;
    m_controls[id].texts.push_back(text);
}
