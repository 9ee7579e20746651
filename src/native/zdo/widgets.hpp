// What the widget modules share: the front-end identification of a widget
// class, synced traits, and the callback-list and message-handler methods that
// several widgets have in common.
#pragma once

#include "zdo/glue.hpp"

#include <utility>
#include <vector>

namespace zdo::widgets {

// Binds the names a widget module imports when it is loaded (`widgets` for
// ipywidgets, `__widgets_version__` from zandoro._version) and returns the
// version.  Fails when zandoro._version has no `__widgets_version__`.
ZDO_API py::object setup_module(py::handle m);

// traitlets.<type>(default, **options).tag(sync=True)
ZDO_API py::object synced(const char* trait_type, py::object default_value, py::dict options = py::dict());

// The six front-end identification traits, in their fixed order.
ZDO_API void front_end_names(ClassBuilder& cls, const char* view_name, const char* model_name, py::handle version);

// The bases of a widget class some of whose synced traits only the kernel sets:
// zandoro._messages.KernelOwned, then `base`.  A state update from the page leaves
// the traits the class names with `kernel_owned` as the kernel has them.
ZDO_API py::tuple kernel_owned_bases(py::handle base);

// Names the synced traits `cls` declares that only the kernel sets (its
// `_kernel_owned`); those its bases named stay owned.
ZDO_API void kernel_owned(ClassBuilder& cls, std::vector<const char*> names);

// ipywidgets.register applied to the class.
ZDO_API py::object register_class(py::object cls);

// `<method>(self, callback, remove=False)`: registers on the CallbackDispatcher
// held in the attribute `list_attr`.
ZDO_API void callback_registration(ClassBuilder& cls, const char* method, const char* list_attr);

// The "type" of a custom message from a browser view, or None when `content` is
// no message (not a map, or a type that is not a text): every widget reads its
// messages through zandoro._messages.
ZDO_API py::object message_type(py::handle content);

// `<name>(self, widget, content, buffers=None)`: for a message whose "type"
// equals one of `types`, calls the dispatcher in the paired attribute with the
// widget itself.  Anything else (content that is no message among it) is ignored.
ZDO_API void message_handler(ClassBuilder& cls, const char* name,
                     std::vector<std::pair<const char*, const char*>> types);

// A new, empty CallbackDispatcher.
ZDO_API py::object new_dispatcher();

// ipywidgets.HTML(value): a line of form text between the inputs of a form.
ZDO_API py::object html_widget(const std::string& value);

// container.children = children, and what the container showed before is closed
// unless the container or `owner` (the view or window it belongs to) still reach
// it (zandoro.helper.closing.replace_children).
ZDO_API void replace_children(py::handle container, py::handle children, py::handle owner);
// The same for an outlet, which shows what others hand it: only replaced children
// marked disposable (a view's content box, the outlet's own header) are closed.
ZDO_API void replace_outlet_children(py::handle container, py::handle children, py::handle owner);
// Marks a widget made for one showing, which an outlet that replaces it may close.
ZDO_API py::object disposable(py::handle widget);

// Closes a widget made for a view that will never show it (a superseded run's
// result, content that came after the view was closed), with the widgets in its
// traits (zandoro.helper.closing.close_trees).
ZDO_API void close_tree(py::handle widget);

}  // namespace zdo::widgets
