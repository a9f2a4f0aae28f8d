// The music folders' tree as LIST and DLST send it: records of a code byte, the name's bytes and
// 00, in pre-order, up to the end mark FF 00. The tree grows as records come, so that a page can
// show a long listing while it is still on its way.

export const kind_folder = 1;
export const kind_file = 2;
export const kind_folder_unlisted = 3;

const backslash = 0x5c;

/// One record of the tree. name is the bytes as sent (not necessarily UTF-8); children is null
/// for a file, an array for a folder (empty when its content is not listed or it has none).
export class tree_node {
  constructor(name, kind, parent) {
    this.name = name;
    this.kind = kind;
    this.parent = parent;
    this.children = kind === kind_file ? null : [];
  }

  get is_folder() {
    return this.kind !== kind_file;
  }

  /// The path to send back with PLAY, LADD or DLST: the names from the root down joined with a
  /// backslash, as bytes; a root with an empty name is left out.
  path() {
    const parts = [];
    for (let n = this; n; n = n.parent) if (n.parent || n.name.length) parts.push(n.name);
    parts.reverse();
    const size = parts.reduce((s, p) => s + p.length, 0) + Math.max(0, parts.length - 1);
    const out = new Uint8Array(size);
    let at = 0;
    parts.forEach((p, i) => {
      if (i) out[at++] = backslash;
      out.set(p, at);
      at += p.length;
    });
    return out;
  }
}

/// Builds the tree from records given one at a time. A record whose position is "first" or
/// "only" opens the child list of the folder just before it; "middle" or "last" continues the
/// innermost list still open; "only" and "last" close their list.
export class tree_builder {
  constructor() {
    this.root = null;
    this.levels = [];
    this.previous = null;
    this.count = 0;
  }

  /// Adds a record; false when the record cannot stand where it is (the reply is not a listing).
  add(code, name) {
    const kind = code & 0x0f;
    const position = code >> 4;
    if (kind < 1 || kind > 3 || position > 4) return false;
    let parent;
    if (position === 0) {
      if (this.root) return false;
      this.root = new tree_node(name, kind, null);
      this.previous = this.root;
      this.count++;
      return true;
    }
    if (!this.root) return false;
    if (position === 1 || position === 2) {
      if (!this.previous || !this.previous.is_folder) return false;
      parent = this.previous;
      this.levels.push({ parent, open: true });
    } else {
      while (this.levels.length && !this.levels[this.levels.length - 1].open) this.levels.pop();
      if (!this.levels.length) return false;
      parent = this.levels[this.levels.length - 1].parent;
    }
    const node = new tree_node(name, kind, parent);
    parent.children.push(node);
    if (position === 2 || position === 4) this.levels[this.levels.length - 1].open = false;
    this.previous = node;
    this.count++;
    return true;
  }
}
