/*
 * Ties documents to their views and builds the child frames that show them. Document and View
 * point at each other without owning, so each clears the other's pointer when it dies. openView
 * looks for a fitting view first; failing that, createNewFrame makes frame and view, and
 * initialUpdateFrame fills and shows them. Ownership passes from unique_ptr to the windows step by
 * step as creation succeeds.
 */
#include "host/ui/doc_view.h"

#include <algorithm>

#include "host/ui/application.h"
#include "host/ui/call_log.h"

namespace host::ui {

Document::~Document() {
  // Views may outlive the document; with a null pointer their destructors no longer call
  // removeView on it.
  for (View* v : views_) v->document_ = nullptr;
}

void Document::setTitle(std::u16string_view title) {
  title_ = title;
  for (View* v : views_) {
    if (MdiChildFrame* f = v->parentFrame()) {
      f->updateTitle();
      // The main frame's title can carry the active document's title too, so it is rebuilt as
      // well.
      if (f->mdiFrame() != nullptr) f->mdiFrame()->updateTitle();
    }
  }
}

void Document::addView(View* v) {
  if (std::find(views_.begin(), views_.end(), v) == views_.end()) views_.push_back(v);
}

void Document::removeView(View* v) {
  views_.erase(std::remove(views_.begin(), views_.end(), v), views_.end());
}

View::View() { setAutoDelete(true); }

View::~View() {
  if (document_ != nullptr) document_->removeView(this);
  // The frame routes commands through its active view, so it must not keep a pointer to a deleted
  // one.
  if (MdiChildFrame* f = parentFrame(); f != nullptr && f->activeView() == this)
    f->setActiveView(nullptr);
}

MdiChildFrame* View::parentFrame() const {
  for (Window* w = parent(); w != nullptr; w = w->parent()) {
    if (auto* f = dynamic_cast<MdiChildFrame*>(w)) return f;
  }
  return nullptr;
}

void View::setDocument(Document* doc) {
  // Also covers null to null. Otherwise the view leaves the old document's list before it joins
  // the new one, so it is never listed in both.
  if (document_ == doc) return;
  if (document_ != nullptr) document_->removeView(this);
  document_ = doc;
  if (doc != nullptr) doc->addView(this);
}

bool View::create(Window& parent, Document* doc) {
  if (!backend().createPlainView(*this, parent)) return false;
  // Attached only after the window exists, so a failed create adds nothing to the document's list.
  setDocument(doc);
  return true;
}

void View::onInitialUpdate() {}

bool View::onCommand(int id, int code) { return Window::onCommand(id, code); }

bool FormView::create(Window& parent, Document* doc) {
  if (!backend().createPanel(*this, templateId_, parent)) return false;
  setDocument(doc);
  return true;
}

DocTemplate::DocTemplate(int resourceId, FrameFactory frame, ViewFactory view)
    : resourceId_(resourceId), frame_(std::move(frame)), view_(std::move(view)) {}

DocTemplate::~DocTemplate() = default;

Document* DocTemplate::newDocument() {
  // Each document has its own heap block, so the returned pointer stays valid when the vector
  // grows.
  documents_.push_back(std::make_unique<Document>());
  documents_.back()->setDocTemplate(this);
  return documents_.back().get();
}

MdiChildFrame* DocTemplate::createNewFrame(Document* doc, MdiFrame& main) {
  if (!canCreate()) return nullptr;
  std::unique_ptr<MdiChildFrame> frame = frame_();
  std::unique_ptr<View> view = view_();
  if (!frame || !view) return nullptr;
  if (!frame->create(main, resourceId_, kWsOverlappedWindow | kWsChild | kFwsAddToTitle))
    return nullptr;
  MdiChildFrame* f = frame.release();  // deletes itself with its window from now on
  // On failure the frame goes by destroy(), since it is already released, while the view is still
  // held by its unique_ptr and is freed on return.
  if (!f->createClient(*view, doc)) {
    f->destroy();
    return nullptr;
  }
  f->setActiveView(view.release());
  f->updateTitle();
  return f;
}

void DocTemplate::initialUpdateFrame(MdiChildFrame* frame, Document*, bool makeVisible) {
  if (frame == nullptr) return;
  // Runs before the frame is shown, so the view has its contents when it first appears.
  if (View* v = frame->activeView()) v->onInitialUpdate();
  if (makeVisible) frame->activateFrame(-1);
}

View* openView(DocTemplate& t, Document& doc, MdiFrame& main,
               const std::function<bool(View&)>& isKind) {
  for (View* v : doc.views()) {
    if (!isKind(*v)) continue;
    // -1 keeps the frame's present show state and only makes a hidden frame visible.
    if (MdiChildFrame* f = v->parentFrame()) f->activateFrame(-1);
    if (callLogOn()) logCall("openview.reuse " + std::to_string(t.resourceId()));
    return v;
  }
  MdiChildFrame* f = t.createNewFrame(&doc, main);
  if (f == nullptr) return nullptr;
  // kPosNoSize makes the two zero sizes ignored: the frame moves to (0, 0) and keeps its size.
  f->setPos(0, 0, 0, 0, kPosNoSize | kPosNoZOrder);
  t.initialUpdateFrame(f, &doc, true);
  if (callLogOn()) logCall("openview.new " + std::to_string(t.resourceId()));
  return f->activeView();
}

}  // namespace host::ui
