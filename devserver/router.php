<?php
// Router for `php -S`: every request comes through here (nothing is served from the folder by itself).
// Started by scripts/devserver, which passes the data folder in TERVIO_DEVSERVER_DATA.
declare(strict_types=1);

require __DIR__ . '/lib/common.php';
require __DIR__ . '/lib/session.php';
require __DIR__ . '/lib/multipart.php';
require __DIR__ . '/lib/tools.php';
require __DIR__ . '/lib/pages.php';
require __DIR__ . '/lib/inspect.php';

const STATIC_FILES = [
    '/style.css' => 'text/css; charset=utf-8',
    '/worklist.js' => 'text/javascript; charset=utf-8',
];

function route(string $method, string $path): void
{
    // What the server received, its fault switches and the demo login are for development and tests only.
    if (development_mode() && str_starts_with($path, '/__inspect/')) {
        handle_inspect(substr($path, strlen('/__inspect/')));
        return;
    }
    if (development_mode() && $path === '/__faults') {
        handle_faults();
        return;
    }
    log_request($path);
    switch ($path) {
        case '/tools/props.php':
            handle_props();
            return;
        case '/tools/dlfile.php':
            handle_dlfile();
            return;
        case '/tools/ulfile.php':
            handle_ulfile();
            return;
        case '/tools/informe.php':
            handle_informe();
            return;
        case '/tools/signs.php':
            handle_signs();
            return;
        case '/tools/postsave.php':
            handle_postsave($path);
            return;
        case '/':
        case '/index.php':
            handle_home();
            return;
        case '/login':
            $method === 'POST' ? handle_login() : redirect('/');
            return;
        case '/logout':
            $method === 'POST' ? handle_logout() : redirect('/');
            return;
        case '/api/uploads':
            handle_api_uploads();
            return;
        case '/agent-probe.html':
            handle_agent_probe();
            return;
    }
    if (preg_match('#^/firmas/(.+)\.gif$#', $path, $m)) {
        handle_signature_image($m[1]);
        return;
    }
    if (preg_match('#^/api/files/([0-9]+)$#', $path, $m)) {
        handle_api_file($m[1]);
        return;
    }
    if (isset(STATIC_FILES[$path])) {
        $file = __DIR__ . '/public' . $path;
        send_text((string)file_get_contents($file), 200, STATIC_FILES[$path]);
        return;
    }
    throw new HttpError(404, 'No encontrado.');
}

// The template request is made as server + "/tools/informe.php", so a doubled slash arrives: collapse them.
$rawPath = (string)parse_url('http://x' . ($_SERVER['REQUEST_URI'] ?? '/'), PHP_URL_PATH);
$path = '/' . ltrim((string)preg_replace('#/{2,}#', '/', rawurldecode($rawPath)), '/');

try {
    route($_SERVER['REQUEST_METHOD'] ?? 'GET', $path);
} catch (HttpError $e) {
    send_text($e->getMessage(), $e->status);
} catch (Throwable $e) {
    error_log('devserver: ' . $e);
    send_text('Error interno del servidor: ' . $e->getMessage(), 500);
}
return true;
