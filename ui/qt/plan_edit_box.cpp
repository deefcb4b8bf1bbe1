/*
 * A read-only plain-text box that shows plan text and updates it with as little change as
 * possible. shown_ keeps the last text exactly as given, with its original line endings. showText
 * compares the new text against shown_ and replaces only the lines from the first differing one
 * onward, so the unchanged top stays in place. Key presses that would type are swallowed, while
 * copying and cursor keys still work.
 */
#include "ui/qt/plan_edit_box.h"

#include <QKeyEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <algorithm>

#include "ui/qt/qt_text.h"

namespace pk10 {

namespace {

// CRLF becomes LF for the document; shown_ keeps the original, and both still hold one '\n' per
// line break, so line counts taken from shown_ match the document's blocks.
QString toBoxText(std::string_view text) {
    QString s = qs(text);
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return s;
}

}  // namespace

PlanEditBox::PlanEditBox(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setContextMenuPolicy(Qt::NoContextMenu);
    setUndoRedoEnabled(false);
    setLineWrapMode(QPlainTextEdit::NoWrap);
}

void PlanEditBox::replaceAll(std::string_view text) {
    setPlainText(toBoxText(text));
    shown_.assign(text);
    moveCursor(QTextCursor::End);
}

void PlanEditBox::showText(std::string_view text) {
    // Nothing remembered or an empty document leaves nothing to keep, so everything is replaced.
    if (shown_.empty() || document()->isEmpty()) {
        replaceAll(text);
        return;
    }
    // The longest common run of whole lines at the front stays; the rest is replaced.
    const auto mismatch = std::mismatch(shown_.begin(), shown_.end(), text.begin(), text.end());
    std::size_t common = static_cast<std::size_t>(mismatch.first - shown_.begin());
    if (common == shown_.size() && common == text.size()) {
        moveCursor(QTextCursor::End);
        return;
    }
    // common backs off to the start of the line holding the first mismatch. With shown "a\nbc\n"
    // and text "a\nbd\n", the mismatch is at 3 and the last '\n' before it is at 1, so common
    // becomes 2 and one line is kept.
    const std::size_t lineStart = common == 0 ? std::string::npos : shown_.rfind('\n', common - 1);
    common = lineStart == std::string::npos ? 0 : lineStart + 1;
    const auto keptLines =
        std::count(shown_.begin(), shown_.begin() + static_cast<long>(common), '\n');

    const QTextBlock block = document()->findBlockByNumber(static_cast<int>(keptLines));
    // A kept line count past the document's blocks means the document no longer matches shown_, so
    // everything is replaced.
    if (!block.isValid()) {
        replaceAll(text);
        return;
    }
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    cursor.setPosition(block.position());
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    // The selection runs from that block's start to the document's end, so inserting the new tail
    // replaces every differing line in one step.
    cursor.insertText(toBoxText(text.substr(common)));
    cursor.endEditBlock();
    shown_.assign(text);
    moveCursor(QTextCursor::End);
}

void PlanEditBox::keyPressEvent(QKeyEvent* event) {
    // Cut only copies, since the box is read-only.
    if (event->matches(QKeySequence::Copy) || event->matches(QKeySequence::Cut)) {
        copy();
        event->accept();
        return;
    }
    // Keys that type a character (Backspace and Ctrl+V included) are dropped; the others, such
    // as the arrows and Delete, reach the read-only box.
    if (!event->text().isEmpty()) {
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

}  // namespace pk10
