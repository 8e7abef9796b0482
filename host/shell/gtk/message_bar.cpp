/*
 * Keeps a permanent vertical box as the slot the window packs, and builds a fresh GtkInfoBar in it
 * for each message. show() first closes the current bar, so the slot holds at most one. Both a
 * button press and the close button arrive in responded(), which closes the bar and then runs the
 * button's callback, if there is one.
 */
#include "host/shell/gtk/message_bar.hpp"

#include <cstdio>

namespace kelvane::shell::gtk {

MessageBar::MessageBar() : slot_(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0)) {
  g_object_ref_sink(slot_);  // ours, whether or not a window holds it
}

MessageBar::~MessageBar() {
  close();
  g_object_unref(slot_);
}

void MessageBar::show(GtkMessageType type, const std::string& text, std::vector<Button> buttons) {
  close();
  std::fprintf(stderr, "kelvane: %s\n", text.c_str());
  text_ = text;
  buttons_ = std::move(buttons);
  bar_ = gtk_info_bar_new();
  gtk_info_bar_set_message_type(GTK_INFO_BAR(bar_), type);
  gtk_info_bar_set_show_close_button(GTK_INFO_BAR(bar_), TRUE);
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_label_set_selectable(GTK_LABEL(label), TRUE);  // a path or a figure can be copied
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar_))), label);
  // The button's index doubles as its response id. GTK's own responses, such as that of the close
  // button, are negative, so the two cannot collide.
  for (std::size_t i = 0; i < buttons_.size(); ++i)
    gtk_info_bar_add_button(GTK_INFO_BAR(bar_), buttons_[i].label.c_str(), static_cast<gint>(i));
  g_signal_connect(bar_, "response", G_CALLBACK(responded), this);
  // Destroyed with the window: nothing left to close.
  g_signal_connect(bar_, "destroy", G_CALLBACK(+[](GtkWidget* bar, gpointer data) {
                     auto* self = static_cast<MessageBar*>(data);
                     if (self->bar_ == bar) self->bar_ = nullptr;
                   }), this);
  gtk_box_pack_start(GTK_BOX(slot_), bar_, FALSE, FALSE, 0);
  gtk_widget_show_all(bar_);
}

void MessageBar::close() {
  if (!bar_) return;
  GtkWidget* bar = bar_;
  bar_ = nullptr;
  text_.clear();
  // Drops both the response and destroy handlers, so destroying the bar cannot call back into this
  // object.
  g_signal_handlers_disconnect_by_data(bar, this);
  gtk_widget_destroy(bar);
}

void MessageBar::responded(GtkInfoBar*, gint response, gpointer data) {
  auto* self = static_cast<MessageBar*>(data);
  // The button's work may show another message: it runs once this one is gone.
  std::function<void()> pressed;
  // Moved out first, because a callback that calls show() replaces buttons_ and would destroy the
  // function while it runs.
  if (response >= 0 && static_cast<std::size_t>(response) < self->buttons_.size())
    pressed = std::move(self->buttons_[static_cast<std::size_t>(response)].pressed);
  self->close();
  if (pressed) pressed();
}

}  // namespace kelvane::shell::gtk
