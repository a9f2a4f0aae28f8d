// The last listing of the music folders, kept in IndexedDB so that the folders show at once on
// the next visit (a whole listing takes some 40 s on a phone's Bluetooth link).
import { tree_node } from "./listing.js";

const db_name = "pelorine-remote";
const store = "listings";

function open_db() {
  return new Promise((resolve, reject) => {
    const r = indexedDB.open(db_name, 1);
    r.onupgradeneeded = () => r.result.createObjectStore(store);
    r.onsuccess = () => resolve(r.result);
    r.onerror = () => reject(r.error);
  });
}

function plain(node) {
  return { name: node.name, kind: node.kind, children: node.children ? node.children.map(plain) : null };
}

function revive(p, parent) {
  const node = new tree_node(p.name, p.kind, parent);
  if (p.children) node.children = p.children.map((c) => revive(c, node));
  return node;
}

/// { root, nodes, saved } of the last listing, or null.
export async function load_listing() {
  try {
    const db = await open_db();
    const value = await new Promise((resolve, reject) => {
      const r = db.transaction(store).objectStore(store).get("tree");
      r.onsuccess = () => resolve(r.result);
      r.onerror = () => reject(r.error);
    });
    db.close();
    if (!value) return null;
    return { root: revive(value.root, null), nodes: value.nodes, saved: value.saved };
  } catch {
    return null;
  }
}

/// Keeps root (a tree_node) as the last listing; a failure only costs the next visit's head start.
export async function save_listing(root, nodes) {
  try {
    const db = await open_db();
    await new Promise((resolve, reject) => {
      const t = db.transaction(store, "readwrite");
      t.objectStore(store).put({ root: plain(root), nodes, saved: Date.now() }, "tree");
      t.oncomplete = resolve;
      t.onerror = () => reject(t.error);
    });
    db.close();
  } catch {}
}
