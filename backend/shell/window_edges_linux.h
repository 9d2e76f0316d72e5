#pragma once

// The edges by which a frameless window is resized.

#include <gtk/gtk.h>

#include <optional>

namespace morvenhalt {

// The edge or corner of the window that a point in its coordinates lies on, if any.
std::optional<GdkWindowEdge> resize_edge_at(GtkWidget* window, double x, double y);
// The pointer's shape over that edge.
const char* resize_cursor_name(GdkWindowEdge edge);

} // namespace morvenhalt
