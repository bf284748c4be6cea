// X helper for the real-host tests, which run under Xvfb without a window manager:
//   xwin close <window id>         asks the window to close (WM_DELETE_WINDOW),
//                                  as a window manager's close button does;
//   xwin pixel <window id> <x> <y> prints the pixel's colour as "r g b";
//   xwin cover                     maps a window over the whole screen, prints its
//                                  id and keeps it until its standard input ends;
//   xwin top                       prints the id of the topmost viewable window.
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(r);
    return a;
}

int closeWindow(xcb_connection_t* c, xcb_window_t w) {
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = w;
    ev.type = atom(c, "WM_PROTOCOLS");
    ev.data.data32[0] = atom(c, "WM_DELETE_WINDOW");
    ev.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
    xcb_flush(c);
    return 0;
}

int pixel(xcb_connection_t* c, xcb_window_t w, int x, int y) {
    xcb_get_image_reply_t* img = xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, static_cast<int16_t>(x), static_cast<int16_t>(y), 1, 1, ~0u),
        nullptr);
    if (!img || xcb_get_image_data_length(img) < 3) {
        std::free(img);
        std::fprintf(stderr, "cannot read the window's pixels\n");
        return 1;
    }
    const uint8_t* p = xcb_get_image_data(img);  // 24/32-bit TrueColor: blue, green, red
    std::printf("%u %u %u\n", p[2], p[1], p[0]);
    std::free(img);
    return 0;
}

int cover(xcb_connection_t* c) {
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t w = xcb_generate_id(c);
    const uint32_t values[] = {0xff00ffu};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, screen->width_in_pixels,
                      screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL, values);
    xcb_map_window(c, w);
    xcb_flush(c);
    std::printf("%u\n", w);
    std::fflush(stdout);
    char buf[64];
    while (::read(0, buf, sizeof buf) > 0) {
    }
    return 0;
}

int top(xcb_connection_t* c) {
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, screen->root), nullptr);
    if (!tree) return 1;
    const xcb_window_t* kids = xcb_query_tree_children(tree);  // bottom to top
    for (int i = xcb_query_tree_children_length(tree) - 1; i >= 0; --i) {
        xcb_get_window_attributes_reply_t* a =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, kids[i]), nullptr);
        const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(a);
        if (viewable) {
            std::printf("%u\n", kids[i]);
            std::free(tree);
            return 0;
        }
    }
    std::free(tree);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const bool isClose = argc == 3 && std::strcmp(argv[1], "close") == 0;
    const bool isPixel = argc == 5 && std::strcmp(argv[1], "pixel") == 0;
    const bool isCover = argc == 2 && std::strcmp(argv[1], "cover") == 0;
    const bool isTop = argc == 2 && std::strcmp(argv[1], "top") == 0;
    if (!isClose && !isPixel && !isCover && !isTop) {
        std::fprintf(stderr, "usage: %s close <window> | pixel <window> <x> <y> | cover | top\n", argv[0]);
        return 2;
    }
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "cannot connect to the display\n");
        return 1;
    }
    if (isCover || isTop) {
        const int rc = isCover ? cover(c) : top(c);
        xcb_disconnect(c);
        return rc;
    }
    const auto w = static_cast<xcb_window_t>(std::strtoul(argv[2], nullptr, 0));
    const int rc = isClose ? closeWindow(c, w) : pixel(c, w, std::atoi(argv[3]), std::atoi(argv[4]));
    xcb_disconnect(c);
    return rc;
}
