// Documents, views and document templates.
//
// A DocTemplate pairs a resource id (its child frame's menu and icon) with
// the child frame and view it makes; a Document is the data several views
// show. Frames and views delete themselves when their windows are
// destroyed (autoDelete); a template owns the documents it opened.
//
// openView shows the view of a kind on a document: the first of the
// document's views that is of the kind has its frame activated and is
// answered; otherwise the template makes a new frame with a new view.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/ui/frame.h"
#include "host/ui/window.h"

namespace host::ui {

class DocTemplate;
class View;

class Document {
 public:
  Document() = default;
  virtual ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // Setting the title shows it in the frames that add it to their titles.
  void setTitle(std::u16string_view title);
  const std::u16string& title() const { return title_; }
  const std::vector<View*>& views() const { return views_; }
  bool modified() const { return modified_; }
  void setModified(bool on) { modified_ = on; }
  DocTemplate* docTemplate() const { return template_; }

  // The views' side.
  void addView(View* v);
  void removeView(View* v);
  void setDocTemplate(DocTemplate* t) { template_ = t; }

 private:
  std::u16string title_;
  std::vector<View*> views_;
  bool modified_ = false;
  DocTemplate* template_ = nullptr;
};

class View : public Window {
 public:
  View();
  ~View() override;

  Document* document() const { return document_; }
  // The frame the view sits in (null for a pane of a splitter below it:
  // then the splitter's frame).
  MdiChildFrame* parentFrame() const;
  // Makes the view's window in parent for doc. False when it cannot be
  // made.
  virtual bool create(Window& parent, Document* doc);
  // After the frame is made, before it is shown.
  virtual void onInitialUpdate();

 protected:
  void setDocument(Document* doc);
  bool onCommand(int id, int code) override;

 private:
  friend class Document;
  Document* document_ = nullptr;
};

// A view made of a template's controls.
class FormView : public View {
 public:
  explicit FormView(int templateId) : templateId_(templateId) {}
  int templateId() const { return templateId_; }
  bool create(Window& parent, Document* doc) override;

 private:
  int templateId_;
};

class DocTemplate {
 public:
  using FrameFactory = std::function<std::unique_ptr<MdiChildFrame>()>;
  using ViewFactory = std::function<std::unique_ptr<View>()>;

  // A template whose frames and views the factories make; a template
  // without factories opens nothing (its windows are not built).
  DocTemplate(int resourceId, FrameFactory frame, ViewFactory view);
  virtual ~DocTemplate();
  DocTemplate(const DocTemplate&) = delete;
  DocTemplate& operator=(const DocTemplate&) = delete;

  int resourceId() const { return resourceId_; }
  bool canCreate() const { return frame_ && view_; }

  // A new document owned by the template.
  Document* newDocument();
  const std::vector<std::unique_ptr<Document>>& documents() const { return documents_; }

  // A new child frame of the main frame with a new view of doc, not yet
  // shown; null when it cannot be made (nothing is left behind).
  MdiChildFrame* createNewFrame(Document* doc, MdiFrame& main);
  // The view's initial update, then the frame shown and activated when
  // makeVisible.
  void initialUpdateFrame(MdiChildFrame* frame, Document* doc, bool makeVisible);

 private:
  int resourceId_;
  FrameFactory frame_;
  ViewFactory view_;
  std::vector<std::unique_ptr<Document>> documents_;
};

// The view of doc that isKind accepts, its frame activated; else a new
// frame and view of the template, moved to (0, 0), updated and shown; null
// when none can be made.
View* openView(DocTemplate& t, Document& doc, MdiFrame& main,
               const std::function<bool(View&)>& isKind);

}  // namespace host::ui
