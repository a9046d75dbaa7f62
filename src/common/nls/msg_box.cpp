/*
 * Checks and cleans a box's text, finds its caption and turns the button answered by the installed
 * handler into true or false. The other box functions all show their text through qsMessageBox,
 * which alone calls the handler. Given no caption, it goes through BoxWithMessageCaption, which
 * fetches one and calls qsMessageBox again with it. The handler is a plain global with no lock, so
 * it has to be in place before other threads show boxes.
 */
#include "common/nls/msg_box.h"

#include <cstdio>
#include <string>

#include "common/nls/msg_format.h"
#include "common/nls/msg_numbers.h"
#include "common/nls/nl_message.h"

namespace {

int DefaultHandler(const qsChar* text, const qsChar* caption, int kind) {
  std::fprintf(stderr, "%s: %s\n", nlReplaceUnconvertible(caption).c_str(),
               nlReplaceUnconvertible(text).c_str());
  switch (kind) {
    case QS_BOX_RETRY_CANCEL: return QS_BUTTON_CANCEL;
    case QS_BOX_YES_NO: return QS_BUTTON_NO;
    default: return QS_BUTTON_OK;
  }
}

// Never null: qsSetMessageBoxHandler puts DefaultHandler in for null, so qsMessageBox calls it
// unchecked.
qsMessageBoxHandler gHandler = DefaultHandler;

bool BoxWithMessageCaption(const qsChar* text, int kind, unsigned captionMsg) {
  qsChar* caption = nullptr;
  nlMessageW(&caption, captionMsg);
  // A null caption must not reach qsMessageBox, which would call this function again without end.
  if (caption == nullptr) return false;
  bool r = qsMessageBox(text, kind, caption);
  nlFreeW(caption);
  return r;
}

}  // namespace

void qsSetMessageBoxHandler(qsMessageBoxHandler handler) {
  gHandler = handler != nullptr ? handler : DefaultHandler;
}

bool qsMessageBox(const qsChar* text, int kind, const qsChar* caption) {
  if (text == nullptr || kind < QS_BOX_ERROR || kind > QS_BOX_YES_NO) return false;
  std::u16string t(text);
  if (t.size() > kQsBoxMaxText) return false;
  for (char16_t& c : t) {
    if (c == u'\n') c = u' ';
  }
  if (!t.empty() && t.back() == u' ') t.pop_back();
  if (caption == nullptr) return BoxWithMessageCaption(t.c_str(), kind, MSG_BOX_CAPTION);
  int button = gHandler(t.c_str(), caption, kind);
  switch (kind) {
    case QS_BOX_RETRY_CANCEL: return button == QS_BUTTON_RETRY;
    case QS_BOX_YES_NO: return button == QS_BUTTON_YES;
    // One-button kinds are true whatever the handler answers.
    default: return true;
  }
}

bool qsMessageBoxMsg(unsigned msgNum, int kind, const qsChar* caption) {
  qsChar* text = nullptr;
  nlLogMessageLenW(&text, msgNum);
  if (text == nullptr) return false;
  bool r = qsMessageBox(text, kind, caption);
  nlFreeW(text);
  return r;
}

bool qsInfoBox(const qsChar* text) {
  return BoxWithMessageCaption(text, QS_BOX_INFO, MSG_PRODUCT_CAPTION);
}

bool qsErrorBox(const qsChar* text) {
  std::u16string t = text != nullptr ? text : u"";
  if (t.rfind(u"ZUB0113E", 0) == 0 || t.rfind(u"ZUB0101E", 0) == 0) {
    return qsMessageBox(text, QS_BOX_ERROR, u"Backup/Archive Client");
  }
  return BoxWithMessageCaption(text, QS_BOX_ERROR, MSG_PRODUCT_CAPTION);
}
