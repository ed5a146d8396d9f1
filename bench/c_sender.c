// A one-shot sender of the set-text protocol, written from docs/protocol.md with nothing but
// xcb, as another program would speak it: it finds the control named NAME, hands it TEXT, and
// exits with the status `quorvane send` gives. The bench times `quorvane send` against it.
//   quorvane-c-sender NAME TEXT
// The walk reads the tree a level at a time, every request of a level sent before the first
// reply is read, and asks for a caption only where the walk rules look at one. Captions are
// compared byte for byte and their characters counted by their UTF-8 lead bytes, which is exact
// for well-formed names.
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <xcb/xcb.h>

// Exit statuses shared by all the ways out of main. Two more values are returned as bare numbers:
// 1 when the node array cannot grow and 2 for a wrong argument count.
enum {
  kOk = 0,
  kNoSuchPeer = 3,
  kTimedOut = 4,
  kRefused = 5,
  kDisconnected = 6,
};

// The order must match kAtomNames, because main interns by index. kManagerSelection stays last,
// since its name depends on the screen number and is built at run time; that is why the table is
// one entry shorter than kAtomCount.
enum Atom {
  kUtf8String,
  kNetWmName,
  kWmState,
  kSupportingWmCheck,
  kSetText,
  kSetTextPart,
  kSetTextWithdraw,
  kSetTextDone,
  kText0,
  kStampedText,
  kManagerSelection,
  kAtomCount,
};

static const char* const kAtomNames[kAtomCount - 1] = {
    "UTF8_STRING",
    "_NET_WM_NAME",
    "WM_STATE",
    "_NET_SUPPORTING_WM_CHECK",
    "_QUORVANE_SETTEXT",
    "_QUORVANE_SETTEXT_PART",
    "_QUORVANE_SETTEXT_WITHDRAW",
    "_QUORVANE_SETTEXT_DONE",
    "_QUORVANE_TEXT_0",
    "_QUORVANE_STAMPED_TEXT",
};

static const char kStaticCaption[] = "QuorvaneStaticFrame";
// In the short form, kHeadText is both the offset of the text in the 20-byte head message and the
// number of text bytes that fit there. Each later part message carries kPartBytes of text and
// nothing else.
enum { kLongestCaption = 64, kInlineLimit = 200, kHeadText = 10, kPartBytes = 20 };
// Enough for 64 characters of four bytes each; a longer value is too long to be a caption.
enum { kCaptionWords = kLongestCaption + 1 };

// kOther and kUnread are zero, so the memset in addNode already puts a new node into the right
// starting state.
enum Kind { kOther, kHost, kFrame, kBox };
// A caption moves from kUnread to kWantNetName when the rules need it, then to kRead, or first to
// kWantWmName when _NET_WM_NAME is not there as UTF-8. The two middle states also tell readLevel
// which property the pending cookie belongs to.
enum Caption { kUnread, kWantNetName, kWantWmName, kRead };

// Nodes refer to each other by index and not by pointer, because the array that holds them moves
// when it grows.
typedef struct Node {
  xcb_window_t window;
  int parent;    // index of the parent node, -1 for a top-level
  int first;     // index of the first child node; children are consecutive, bottom to top
  int children;  // -1 while the tree is unknown
  enum Kind kind;
  enum Caption caption;
  int captionLength;
  char captionBytes[kCaptionWords * 4];
  xcb_query_tree_cookie_t treeCookie;
  xcb_get_property_cookie_t classCookie, captionCookie;
} Node;

typedef struct Walk {
  xcb_connection_t* c;
  xcb_window_t root;
  xcb_atom_t atoms[kAtomCount];
  Node* nodes;
  int count, capacity;
  const char* name;
  size_t nameLength;
} Walk;

// Appends a node and returns its index. Growing may move the whole array, so a Node pointer taken
// before this call must not be used after it.
static int addNode(Walk* w, xcb_window_t window, int parent) {
  if (w->count == w->capacity) {
    w->capacity = w->capacity == 0 ? 256 : w->capacity * 2;
    w->nodes = realloc(w->nodes, (size_t)w->capacity * sizeof(Node));
    if (w->nodes == NULL) {
      exit(1);
    }
  }
  Node* node = &w->nodes[w->count];
  memset(node, 0, sizeof *node);
  node->window = window;
  node->parent = parent;
  node->children = -1;
  return w->count++;
}

static enum Kind kindOf(const char* value, int length) {
  // WM_CLASS is instance NUL class NUL; the class half decides.
  const char* split = memchr(value, '\0', (size_t)length);
  // Both terminators are required: the value must end in NUL, and an earlier NUL must part the
  // halves. If the only NUL is the last byte, the class half is empty and matches no kind.
  if (split == NULL || length < 2 || value[length - 1] != '\0') {
    return kOther;
  }
  const char* name = split + 1;
  size_t size = strnlen(name, (size_t)(value + length - name));
  static const char* const kPrefixes[] = {"ThunderRT6", "Thunder"};
  static const struct {
    const char* suffix;
    enum Kind kind;
  } kKinds[] = {{"UserControlDC", kHost}, {"Frame", kFrame}, {"TextBox", kBox}};
  for (size_t p = 0; p < 2; ++p) {
    size_t prefix = strlen(kPrefixes[p]);
    for (size_t k = 0; k < 3; ++k) {
      size_t suffix = strlen(kKinds[k].suffix);
      // The size must equal prefix plus suffix, so nothing may follow the suffix.
      // "ThunderRT6TextBox" has 17 bytes, 10 + 7, and gives kBox; "ThunderRT6Frame" has 15 and so
      // cannot match "Thunder" + "Frame", which needs 12.
      if (size == prefix + suffix && memcmp(name, kPrefixes[p], prefix) == 0 &&
          memcmp(name + prefix, kKinds[k].suffix, suffix) == 0) {
        return kKinds[k].kind;
      }
    }
  }
  return kOther;
}

static int characters(const char* bytes, int length) {
  int count = 0;
  for (int i = 0; i < length; ++i) {
    // Continuation bytes have the form 10xxxxxx and are left out. C3 A9, one accented letter,
    // counts as one character.
    count += ((unsigned char)bytes[i] & 0xC0) != 0x80;
  }
  return count;
}

// The topmost child of a node, -1 when it has none (or its tree is unknown).
static int topChild(const Walk* w, int index) {
  const Node* node = &w->nodes[index];
  // Children are stored bottom to top, so the topmost is the last: with first 10 and 3 children it
  // is node 12.
  return node->children > 0 ? node->first + node->children - 1 : -1;
}

// A caption that has not been read never matches. Lengths are compared first, so memcmp stays
// within the bytes takeCaption stored.
static int captionIs(const Node* node, const char* text, size_t length) {
  return node->caption == kRead && (size_t)node->captionLength == length &&
         memcmp(node->captionBytes, text, length) == 0;
}

// Whether the walk rules look at this node's caption: the topmost child of a control-host
// window, when it is a frame, and the topmost child of that frame when its caption is the
// static one and it is a frame too.
static int captionNeeded(const Walk* w, int index) {
  const Node* node = &w->nodes[index];
  // Anything but the topmost frame of its parent is ruled out here, which spares the caption
  // requests for it.
  if (node->kind != kFrame || node->parent < 0 || topChild(w, node->parent) != index) {
    return 0;
  }
  const Node* parent = &w->nodes[node->parent];
  if (parent->kind == kHost) {
    return 1;
  }
  // This arm can only hold once the parent's caption has been read, so the inner frame is asked
  // for at least one round after the outer one.
  return parent->kind == kFrame && parent->parent >= 0 && w->nodes[parent->parent].kind == kHost &&
         topChild(w, parent->parent) == node->parent &&
         captionIs(parent, kStaticCaption, sizeof kStaticCaption - 1);
}

// Stores a reply as UTF-8 and marks the node kRead whatever came, so that it is not asked for
// again. A missing, oversized or wrongly formatted value leaves the length at 0.
static void takeCaption(Walk* w, Node* node, xcb_get_property_reply_t* reply, int latin1) {
  int length = reply != NULL ? xcb_get_property_value_length(reply) : 0;
  const char* value = reply != NULL ? xcb_get_property_value(reply) : NULL;
  node->caption = kRead;
  node->captionLength = 0;
  // Bytes left over on the server mean that the value is longer than kCaptionWords words, and so
  // too long to be a caption.
  if (reply == NULL || reply->format != 8 || reply->bytes_after != 0) {
    return;
  }
  char* out = node->captionBytes;
  int size = 0;
  // Each step may write two bytes, hence the room for two. The loop stops early only after at
  // least 259 bytes are written, which for well-formed text is more than 64 characters, so a cut
  // caption is turned down by the count below.
  for (int i = 0; i < length && size + 2 <= (int)sizeof node->captionBytes; ++i) {
    unsigned char byte = (unsigned char)value[i];
    if (latin1 && byte >= 0x80) {
      // Latin-1 bytes from 0x80 up become two UTF-8 bytes: E9 turns into C3 (C0 | 3) and A9 (80 |
      // 29).
      out[size++] = (char)(0xC0 | (byte >> 6));
      out[size++] = (char)(0x80 | (byte & 0x3F));
    } else {
      out[size++] = (char)byte;
    }
  }
  int count = characters(out, size);
  if (count >= 1 && count <= kLongestCaption) {
    node->captionLength = size;
  }
  (void)w;
}

// Reads tree and class of every node of the level, and the captions the level before turned
// out to need, in one round trip; answers the next level.
static void readLevel(Walk* w, int from, int to, const int* wanted, int wantedCount,
                      int** nextWanted, int* nextWantedCount) {
  xcb_connection_t* c = w->c;
  for (int i = from; i < to; ++i) {
    Node* node = &w->nodes[i];
    // Only cookies are stored here. The replies are collected further down, after the caption
    // requests are queued too, which keeps a level at one round trip.
    node->treeCookie = xcb_query_tree(c, node->window);
    node->classCookie =
        xcb_get_property(c, 0, node->window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 64);
  }
  for (int k = 0; k < wantedCount; ++k) {
    Node* node = &w->nodes[wanted[k]];
    // The first try insists on UTF8_STRING; the fallback takes WM_NAME in whatever type it has,
    // and the reply's type then decides whether to convert.
    node->captionCookie = node->caption == kWantNetName
                              ? xcb_get_property(c, 0, node->window, w->atoms[kNetWmName],
                                                 w->atoms[kUtf8String], 0, kCaptionWords)
                              : xcb_get_property(c, 0, node->window, XCB_ATOM_WM_NAME,
                                                 XCB_GET_PROPERTY_TYPE_ANY, 0, kCaptionWords);
  }
  for (int i = from; i < to; ++i) {
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, w->nodes[i].treeCookie, NULL);
    xcb_get_property_reply_t* cls = xcb_get_property_reply(c, w->nodes[i].classCookie, NULL);
    if (cls != NULL && cls->format == 8) {
      // The nodes are indexed afresh on each use, since addNode below may move the array. A window
      // that vanished gives no reply and stays kOther.
      w->nodes[i].kind = kindOf(xcb_get_property_value(cls), xcb_get_property_value_length(cls));
    }
    free(cls);
    int first = w->count;
    int children = 0;
    if (tree != NULL) {
      xcb_window_t* list = xcb_query_tree_children(tree);
      children = xcb_query_tree_children_length(tree);
      for (int k = 0; k < children; ++k) {
        addNode(w, list[k], i);
      }
      free(tree);
    }
    // Children were appended in one run, which is what lets first and children describe them. A
    // failed tree reply gives 0 children, so the node counts as read and as a leaf.
    w->nodes[i].first = first;
    w->nodes[i].children = children;
  }
  // No node is entered twice: a retry is already past kUnread, and the scan below takes only
  // kUnread nodes. The node count is therefore room enough, and the extra one keeps the size above
  // zero.
  int* again = malloc(sizeof(int) * (size_t)(w->count + 1));
  int againCount = 0;
  for (int k = 0; k < wantedCount; ++k) {
    Node* node = &w->nodes[wanted[k]];
    xcb_get_property_reply_t* reply = xcb_get_property_reply(c, node->captionCookie, NULL);
    if (node->caption == kWantNetName) {
      if (reply != NULL && reply->type == w->atoms[kUtf8String]) {
        takeCaption(w, node, reply, 0);
      } else {
        // No UTF-8 name, so the node goes round once more for WM_NAME. Its caption stays unread
        // until then, and so does whatever depends on it.
        node->caption = kWantWmName;
        again[againCount++] = wanted[k];
      }
    } else {
      takeCaption(w, node, reply, reply != NULL && reply->type != w->atoms[kUtf8String]);
    }
    free(reply);
  }
  // Captions become needed once the classes (and the static frame's caption) are known.
  for (int i = 0; i < w->count; ++i) {
    // The scan covers all nodes, not just this level, because a caption read now can make a frame
    // from an earlier level relevant. Nodes just added still have children -1 and wait for their
    // own round.
    if (w->nodes[i].caption == kUnread && w->nodes[i].children >= 0 && captionNeeded(w, i)) {
      w->nodes[i].caption = kWantNetName;
      again[againCount++] = i;
    }
  }
  *nextWanted = again;
  *nextWantedCount = againCount;
}

// Consumes the reply and returns the window named in WM_TRANSIENT_FOR, or 0 when the property is
// absent, malformed or its window is gone.
static xcb_window_t transientFor(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
  xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, NULL);
  xcb_window_t owner = 0;
  if (reply != NULL && reply->type == XCB_ATOM_WINDOW && reply->format == 32 &&
      xcb_get_property_value_length(reply) >= 4) {
    owner = *(xcb_window_t*)xcb_get_property_value(reply);
  }
  free(reply);
  return owner;
}

static int hasProperty(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
  xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, NULL);
  // The server answers a request for an absent property with type None, so even a request for zero
  // bytes tells whether it exists.
  int present = reply != NULL && reply->type != XCB_ATOM_NONE;
  free(reply);
  return present;
}

// The depth-first search of the walk rules over what the levels read: the first text box.
static xcb_window_t firstMatch(const Walk* w, int index) {
  const Node* node = &w->nodes[index];
  // Goes from the topmost child down, and tests each host before descending into it, so the match
  // nearest the top wins. The captions it compares were fetched by the levels under the same
  // rules; a rule changed here has to change in captionNeeded too.
  for (int k = node->children - 1; k >= 0; --k) {
    int child = node->first + k;
    if (w->nodes[child].kind == kHost) {
      int outer = topChild(w, child);
      int inner = outer >= 0 ? topChild(w, outer) : -1;
      int box = inner >= 0 ? topChild(w, inner) : -1;
      if (outer >= 0 && inner >= 0 && w->nodes[outer].kind == kFrame &&
          captionIs(&w->nodes[outer], kStaticCaption, sizeof kStaticCaption - 1) &&
          w->nodes[inner].kind == kFrame && captionIs(&w->nodes[inner], w->name, w->nameLength) &&
          box >= 0 && w->nodes[box].kind == kBox) {
        return w->nodes[box].window;
      }
    }
    xcb_window_t found = firstMatch(w, child);
    if (found != 0) {
      return found;
    }
  }
  return 0;
}

// Reads the window tree in rounds and then searches it in memory. It expects an empty node array:
// top-levels take indexes 0 to topCount - 1, so that nodes, tops, transient, state and owned all
// share one index.
static xcb_window_t findBox(Walk* w, xcb_query_tree_cookie_t rootCookie) {
  xcb_connection_t* c = w->c;
  xcb_query_tree_reply_t* rootTree = xcb_query_tree_reply(c, rootCookie, NULL);
  if (rootTree == NULL) {
    return 0;
  }
  int topCount = xcb_query_tree_children_length(rootTree);
  xcb_window_t* tops = xcb_query_tree_children(rootTree);
  xcb_get_selection_owner_cookie_t manager =
      xcb_get_selection_owner(c, w->atoms[kManagerSelection]);
  xcb_get_property_cookie_t check =
      xcb_get_property(c, 0, w->root, w->atoms[kSupportingWmCheck], XCB_ATOM_WINDOW, 0, 1);
  xcb_get_property_cookie_t* transient = malloc(sizeof *transient * (size_t)(topCount + 1));
  xcb_get_property_cookie_t* state = malloc(sizeof *state * (size_t)(topCount + 1));
  for (int i = 0; i < topCount; ++i) {
    addNode(w, tops[i], -1);
  }
  for (int i = 0; i < topCount; ++i) {
    w->nodes[i].treeCookie = xcb_query_tree(c, tops[i]);
    transient[i] =
        xcb_get_property(c, 0, tops[i], XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1);
  }
  xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(c, manager, NULL);
  // The single | is deliberate: both sides must run, because hasProperty also collects the reply
  // to the check request, which || would leave unread when a selection owner exists.
  int managed = (owner != NULL && owner->owner != XCB_WINDOW_NONE) | hasProperty(c, check);
  free(owner);
  if (managed) {
    for (int i = 0; i < topCount; ++i) {
      state[i] = xcb_get_property(c, 0, tops[i], w->atoms[kWmState], XCB_ATOM_ANY, 0, 0);
    }
  }
  // Owned pop-ups are skipped with everything below them; the others' children are level 1.
  int* owned = calloc((size_t)topCount + 1, sizeof(int));
  for (int i = 0; i < topCount; ++i) {
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, w->nodes[i].treeCookie, NULL);
    owned[i] = transientFor(c, transient[i]) != 0;
    // With a manager running, a top-level without WM_STATE is treated as the manager's frame. The
    // state cookies exist only when managed is set, so that test must come first.
    int frame = managed && !hasProperty(c, state[i]);
    w->nodes[i].first = w->count;
    w->nodes[i].children = 0;
    if (tree != NULL) {
      int children = xcb_query_tree_children_length(tree);
      xcb_window_t* list = xcb_query_tree_children(tree);
      if (frame && !owned[i]) {
        // A manager's frame: the client inside it, its topmost child with WM_STATE, decides.
        for (int k = children - 1; k >= 0; --k) {
          // Each child costs a round trip of its own here, but the search ends at the first one
          // with WM_STATE.
          if (hasProperty(
                  c, xcb_get_property(c, 0, list[k], w->atoms[kWmState], XCB_ATOM_ANY, 0, 0))) {
            owned[i] = transientFor(c, xcb_get_property(c, 0, list[k], XCB_ATOM_WM_TRANSIENT_FOR,
                                                        XCB_ATOM_WINDOW, 0, 1)) != 0;
            break;
          }
        }
      }
      // An owned top-level keeps 0 children, so nothing below it is ever added or queried.
      if (!owned[i]) {
        for (int k = 0; k < children; ++k) {
          addNode(w, list[k], i);
        }
        w->nodes[i].children = children;
      }
      free(tree);
    }
  }
  free(transient);
  free(state);
  free(rootTree);
  int from = topCount;
  int* wanted = NULL;
  int wantedCount = 0;
  // Captions can still be outstanding after the deepest level is read. The loop then runs on with
  // an empty level, from equal to to, until none are wanted.
  while (from < w->count || wantedCount > 0) {
    int to = w->count;
    int* next = NULL;
    int nextCount = 0;
    readLevel(w, from, to, wanted, wantedCount, &next, &nextCount);
    free(wanted);
    wanted = next;
    wantedCount = nextCount;
    from = to;
  }
  free(wanted);
  xcb_window_t box = 0;
  // Top-levels are tried from the top of the stacking order down. Their own class is never read;
  // the search begins with their children.
  for (int i = topCount - 1; i >= 0 && box == 0; --i) {
    if (!owned[i]) {
      box = firstMatch(w, i);
    }
  }
  free(owned);
  return box;
}

// Writes the low byte first whatever the host's order: 0x01020304 becomes 04 03 02 01. The server
// does not swap format-8 data, so the order has to be fixed here.
static void putWord(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    at[i] = (uint8_t)(value >> (8 * i));
  }
}

// Always copies 20 bytes, so data must point to at least that many. With an empty event mask the
// server delivers to the client that created the window `to`. The `window` field is separate:
// parts name the reply window there while going to the box.
static void sendMessage(xcb_connection_t* c, xcb_window_t to, xcb_window_t window, xcb_atom_t type,
                        int format, const void* data, xcb_void_cookie_t* sent) {
  xcb_client_message_event_t message;
  memset(&message, 0, sizeof message);
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = (uint8_t)format;
  message.window = window;
  message.type = type;
  memcpy(message.data.data8, data, 20);
  xcb_void_cookie_t cookie =
      xcb_send_event(c, 0, to, XCB_EVENT_MASK_NO_EVENT, (const char*)&message);
  if (sent != NULL) {
    *sent = cookie;
  }
}

// The monotonic clock keeps the deadline right when the wall clock is set meanwhile.
static int64_t nowMs(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: quorvane-c-sender NAME TEXT\n");
    return 2;
  }
  const char* text = argv[2];
  size_t length = strlen(text);
  if (length == 0) {
    fprintf(stderr, "quorvane-c-sender: not sent: the text is empty\n");
    return kRefused;
  }
  int screenNumber = 0;
  xcb_connection_t* c = xcb_connect(NULL, &screenNumber);
  if (xcb_connection_has_error(c)) {
    fprintf(stderr, "quorvane-c-sender: cannot open the X display\n");
    return kDisconnected;
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
  // The display string may select a screen other than the first; its root is the one to walk.
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i) {
    xcb_screen_next(&screens);
  }
  Walk w;
  memset(&w, 0, sizeof w);
  w.c = c;
  w.root = screens.data->root;
  w.name = argv[1];
  w.nameLength = strlen(argv[1]);

  // The atoms and the root's children in one round trip.
  char selection[32];
  snprintf(selection, sizeof selection, "WM_S%d", screenNumber);
  xcb_intern_atom_cookie_t cookies[kAtomCount];
  for (int i = 0; i < kAtomCount; ++i) {
    const char* name = i == kManagerSelection ? selection : kAtomNames[i];
    cookies[i] = xcb_intern_atom(c, 0, (uint16_t)strlen(name), name);
  }
  xcb_query_tree_cookie_t rootCookie = xcb_query_tree(c, w.root);
  for (int i = 0; i < kAtomCount; ++i) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookies[i], NULL);
    if (reply == NULL) {
      fprintf(stderr, "quorvane-c-sender: lost the connection to the X display\n");
      return kDisconnected;
    }
    w.atoms[i] = reply->atom;
    free(reply);
  }
  xcb_window_t box = findBox(&w, rootCookie);
  if (box == 0) {
    fprintf(stderr, "quorvane-c-sender: not sent: no control named \"%s\" is running\n", w.name);
    // A broken connection yields no replies and so an empty search as well; the error check tells
    // the two apart.
    return xcb_connection_has_error(c) ? kDisconnected : kNoSuchPeer;
  }

  // This window is never mapped. It identifies the sender, receives the acknowledgement and holds
  // the text in the long form.
  xcb_window_t reply = xcb_generate_id(c);
  xcb_create_window(c, 0, reply, w.root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, NULL);
  static const char kReplyClass[] = "quorvane-c-sender\0QuorvaneReplyWindow";
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, reply, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                      sizeof kReplyClass, kReplyClass);
  const uint32_t serial = 1;
  const uint32_t structure = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  // Asked for before the text is sent, so that a box destroyed at any later point is reported. If
  // it is already gone, the request fails and its error arrives in the event loop under this
  // sequence number.
  xcb_void_cookie_t watch = xcb_change_window_attributes(c, box, XCB_CW_EVENT_MASK, &structure);
  xcb_void_cookie_t sent;
  int inlineForm = length <= kInlineLimit;
  if (inlineForm) {
    // Head layout: reply window in bytes 0 to 3, serial in 4 to 7, length in 9 and text from 10.
    // The length fits one byte because this form ends at 200.
    uint8_t head[20];
    memset(head, 0, sizeof head);
    putWord(head, reply);
    putWord(head + 4, serial);
    head[8] = 2;
    head[9] = (uint8_t)length;
    memcpy(head + kHeadText, text, length < 10 ? length : 10);
    sendMessage(c, box, box, w.atoms[kSetText], 8, head, &sent);
    // A text of 45 bytes puts 10 in the head, then 20 and 15 in two parts, the last one padded
    // with zeros.
    for (size_t at = kHeadText; at < length; at += kPartBytes) {
      uint8_t part[20];
      memset(part, 0, sizeof part);
      memcpy(part, text + at, length - at < kPartBytes ? length - at : kPartBytes);
      sendMessage(c, box, reply, w.atoms[kSetTextPart], 8, part, NULL);
    }
  } else {
    uint8_t stamp[4];
    putWord(stamp, serial);
    // The property starts with the 4-byte stamp and the text is appended behind it. The length
    // sent in the message counts the text alone.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, reply, w.atoms[kText0], w.atoms[kStampedText], 8,
                        4, stamp);
    // The maximum request length is in 4-byte units; 64 of them are kept back for the request's
    // own fields. A limit of 65535 units gives chunks of 261884 bytes.
    size_t chunk = ((size_t)xcb_get_maximum_request_length(c) - 64) * 4;
    for (size_t at = 0; at < length; at += chunk) {
      size_t take = length - at < chunk ? length - at : chunk;
      xcb_change_property(c, XCB_PROP_MODE_APPEND, reply, w.atoms[kText0], w.atoms[kStampedText], 8,
                          (uint32_t)take, text + at);
    }
    uint32_t data[5] = {reply, w.atoms[kText0], serial, 3, (uint32_t)length};
    // The server handles one connection's requests in order, so the property is complete by the
    // time the peer sees this message.
    sendMessage(c, box, box, w.atoms[kSetText], 32, data, &sent);
  }
  // Without the flush the requests could sit in xcb's buffer while the loop below waits for an
  // answer to them.
  xcb_flush(c);

  const int64_t deadline = nowMs() + 5000;
  int status = -1;
  while (status < 0) {
    // Events already queued inside xcb do not make the socket readable, so the queue is emptied
    // before each poll.
    xcb_generic_event_t* event = xcb_poll_for_event(c);
    if (event == NULL) {
      if (xcb_connection_has_error(c)) {
        fprintf(stderr, "quorvane-c-sender: lost the connection to the X display\n");
        return kDisconnected;
      }
      int64_t left = deadline - nowMs();
      if (left <= 0) {
        break;
      }
      struct pollfd readable = {xcb_get_file_descriptor(c), POLLIN, 0};
      poll(&readable, 1, (int)left);
      continue;
    }
    // The top bit marks events made by SendEvent, as the acknowledgement is; it is masked off
    // before comparing. Type 0 is an error.
    uint8_t type = event->response_type & 0x7F;
    if (type == 0) {
      uint32_t sequence = ((xcb_generic_error_t*)event)->full_sequence;
      if (sequence == watch.sequence || sequence == sent.sequence) {
        // 100 is this program's own mark for a peer that is gone, reached by an error on either
        // watched request or by the box's destruction.
        status = 100;
      }
    } else if (type == XCB_DESTROY_NOTIFY && ((xcb_destroy_notify_event_t*)event)->window == box) {
      status = 100;
    } else if (type == XCB_CLIENT_MESSAGE) {
      xcb_client_message_event_t* done = (xcb_client_message_event_t*)event;
      // Window, box and serial must all match, so that only the answer to this very text ends the
      // wait.
      if (done->type == w.atoms[kSetTextDone] && done->format == 32 && done->window == reply &&
          done->data.data32[0] == box && done->data.data32[2] == serial) {
        status = (int)done->data.data32[1];
      }
    }
    free(event);
  }
  if (status == 100) {
    fprintf(stderr, "quorvane-c-sender: not sent: the peer went away\n");
    return kNoSuchPeer;
  }
  if (status < 0) {
    // Withdraw, and let the server see it before saying so.
    if (inlineForm) {
      uint32_t data[5] = {reply, 0, serial, 2, 0};
      sendMessage(c, box, box, w.atoms[kSetTextWithdraw], 32, data, NULL);
    } else {
      xcb_delete_property(c, reply, w.atoms[kText0]);
    }
    // The focus itself is of no interest: its reply proves that the server has processed the
    // withdrawal queued before it.
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), NULL));
    fprintf(stderr, "quorvane-c-sender: %s did not answer within 5 s\n", w.name);
    return kTimedOut;
  }
  if (status == 1 || status == 2) {
    fprintf(stderr, "quorvane-c-sender: %s refused the text\n", w.name);
    return kRefused;
  }
  xcb_disconnect(c);
  return kOk;
}
