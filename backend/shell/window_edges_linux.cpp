/*
 * Finds the edge or corner of a frameless window that a point lies on, and names the cursor for
 * it. The point is tested against a band along each side, and two bands that meet make a corner.
 */
#include "window_edges_linux.h"

namespace morvenhalt {
namespace {

// How close to the window's edge, in pixels, a press resizes the frameless window.
constexpr double kResizeBorder = 5;

} // namespace

std::optional<GdkWindowEdge> resize_edge_at(GtkWidget* window, double x, double y) {
    const int width = gtk_widget_get_allocated_width(window);
    const int height = gtk_widget_get_allocated_height(window);
    // In a window 1024 wide, x below 5 is left and x from 1019 up is right. Neither test has an
    // outer bound, so a point outside the window counts as well.
    const bool left = x < kResizeBorder;
    const bool right = x >= width - kResizeBorder;
    const bool top = y < kResizeBorder;
    const bool bottom = y >= height - kResizeBorder;
    // Corners come first: (2, 3) is in both the top and left bands, and a single-edge test ahead
    // of this would hide the corner.
    if (top && left) {
        return GDK_WINDOW_EDGE_NORTH_WEST;
    }
    if (top && right) {
        return GDK_WINDOW_EDGE_NORTH_EAST;
    }
    if (bottom && left) {
        return GDK_WINDOW_EDGE_SOUTH_WEST;
    }
    if (bottom && right) {
        return GDK_WINDOW_EDGE_SOUTH_EAST;
    }
    if (top) {
        return GDK_WINDOW_EDGE_NORTH;
    }
    if (bottom) {
        return GDK_WINDOW_EDGE_SOUTH;
    }
    if (left) {
        return GDK_WINDOW_EDGE_WEST;
    }
    if (right) {
        return GDK_WINDOW_EDGE_EAST;
    }
    return std::nullopt;
}

const char* resize_cursor_name(GdkWindowEdge edge) {
    switch (edge) {
    case GDK_WINDOW_EDGE_NORTH_WEST:
        return "nw-resize";
    case GDK_WINDOW_EDGE_NORTH:
        return "n-resize";
    case GDK_WINDOW_EDGE_NORTH_EAST:
        return "ne-resize";
    case GDK_WINDOW_EDGE_WEST:
        return "w-resize";
    case GDK_WINDOW_EDGE_EAST:
        return "e-resize";
    case GDK_WINDOW_EDGE_SOUTH_WEST:
        return "sw-resize";
    case GDK_WINDOW_EDGE_SOUTH:
        return "s-resize";
    case GDK_WINDOW_EDGE_SOUTH_EAST:
        return "se-resize";
    }
    return "default";
}

} // namespace morvenhalt
