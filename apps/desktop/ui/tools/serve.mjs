// A small static server for the built interface, sending the same content
// security policy as the desktop program. Used by the browser tests and the
// performance script.
import { createReadStream, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, normalize, resolve, sep } from 'node:path';

/**
 * The desktop program's page policy; a configured usage-analytics origin
 * joins connect-src.
 * @param {string} [analyticsOrigin]
 */
export function contentPolicy(analyticsOrigin) {
  return [
    "default-src 'self'",
    "script-src 'self'",
    "style-src 'self' 'unsafe-inline'",
    "img-src 'self' data:",
    "font-src 'self' data:",
    analyticsOrigin ? `connect-src 'self' ${analyticsOrigin}` : "connect-src 'self'",
  ].join('; ');
}

/** @type {Record<string, string>} */
const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
  '.otf': 'font/otf',
};

/**
 * Serves each folder of `roots` (URL prefix such as "/app/" → folder) on
 * 127.0.0.1 and resolves with the base address and the server.
 * @param {Record<string, string>} roots
 * @param {{ analyticsOrigin?: string, intercept?: (req: import('node:http').IncomingMessage, res: import('node:http').ServerResponse, policy: string) => boolean }} [options]
 *   `intercept` answers a request itself when it returns true.
 * @returns {Promise<{ url: string, server: import('node:http').Server }>}
 */
export function serve(roots, options = {}) {
  const policy = contentPolicy(options.analyticsOrigin);
  const prefixes = Object.keys(roots).sort((a, b) => b.length - a.length);
  const server = createServer((req, res) => {
    if (options.intercept?.(req, res, policy)) return;
    const path = decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname);
    if (path === '/favicon.ico') {
      res.writeHead(204).end();
      return;
    }
    const prefix = prefixes.find((p) => path.startsWith(p));
    if (prefix === undefined) {
      res.writeHead(404).end();
      return;
    }
    const root = resolve(roots[prefix]);
    let rel = path.slice(prefix.length);
    if (rel === '' || rel.endsWith('/')) rel += 'index.html';
    const file = normalize(join(root, rel));
    let ok = file.startsWith(root + sep);
    try {
      ok = ok && statSync(file).isFile();
    } catch {
      ok = false;
    }
    if (!ok) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, {
      'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream',
      'Content-Security-Policy': policy,
      'Cache-Control': 'no-store',
    });
    createReadStream(file).pipe(res);
  });
  return new Promise((done) =>
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      const port = typeof address === 'object' && address ? address.port : 0;
      done({ url: `http://127.0.0.1:${port}`, server });
    }),
  );
}
