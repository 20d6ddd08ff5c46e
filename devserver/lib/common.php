<?php
// Shared plumbing of the development server: data folder, database, replies, fault switches, request log.
declare(strict_types=1);

const TABLE_DEFAULT = 'D_EXAMENES';
const SESSION_COOKIE = 'TERVIOSID';
const SESSION_IDLE_SECONDS = 8 * 3600;

final class HttpError extends Exception
{
    public function __construct(public readonly int $status, string $text)
    {
        parent::__construct($text);
    }
}

function data_dir(): string
{
    static $dir = null;
    if ($dir === null) {
        $dir = getenv('TERVIO_DEVSERVER_DATA') ?: '';
        if ($dir === '' || !is_file($dir . '/devserver.sqlite')) {
            throw new HttpError(500, "La carpeta de datos no está preparada (TERVIO_DEVSERVER_DATA).");
        }
        $dir = rtrim($dir, '/');
    }
    return $dir;
}

function db(): PDO
{
    static $pdo = null;
    if ($pdo === null) {
        $pdo = new PDO('sqlite:' . data_dir() . '/devserver.sqlite', null, null, [
            PDO::ATTR_ERRMODE => PDO::ERRMODE_EXCEPTION,
            PDO::ATTR_DEFAULT_FETCH_MODE => PDO::FETCH_ASSOC,
            PDO::ATTR_TIMEOUT => 10,
        ]);
        // Several server workers share the file.
        $pdo->exec('PRAGMA busy_timeout = 10000');
    }
    return $pdo;
}

function query(string $sql, array $args = []): PDOStatement
{
    $st = db()->prepare($sql);
    $st->execute($args);
    return $st;
}

/** This server's own base address, with the trailing slash the clients append paths to. */
function base_url(): string
{
    $host = $_SERVER['SERVER_NAME'] ?? '127.0.0.1';
    $port = $_SERVER['SERVER_PORT'] ?? '80';
    return "http://{$host}:{$port}/";
}

function send_text(string $text, int $status = 200, string $type = 'text/plain; charset=utf-8'): void
{
    http_response_code($status);
    header('Content-Type: ' . $type);
    header('Cache-Control: no-cache, no-store, must-revalidate');
    header('Content-Length: ' . strlen($text));
    echo $text;
}

function send_json(mixed $value, int $status = 200): void
{
    send_text(json_encode($value, JSON_UNESCAPED_UNICODE | JSON_UNESCAPED_SLASHES | JSON_PRETTY_PRINT
        | JSON_INVALID_UTF8_SUBSTITUTE), $status, 'application/json; charset=utf-8');
}

function redirect(string $to): void
{
    http_response_code(303);
    header('Location: ' . $to);
    header('Content-Length: 0');
}

/** GET parameter; an absent one reads as empty. */
/** Set by scripts/devserver and the tests: the inspection and fault endpoints and the demo login answer. */
function development_mode(): bool
{
    return getenv('TERVIO_DEVSERVER_DEVELOPMENT') === '1';
}

function param(string $name): string
{
    $v = $_GET[$name] ?? '';
    return is_string($v) ? $v : '';
}

/** Body of an urlencoded form (the server reads request bodies itself, see scripts/devserver). */
function form_body(): array
{
    $raw = file_get_contents('php://input', false, null, 0, 65536);
    $out = [];
    parse_str($raw === false ? '' : $raw, $out);
    return array_filter($out, 'is_string');
}

// ---- fault switches -------------------------------------------------------------------------------------------

const FAULT_CHOICES = [
    'download' => ['none', 'slow', 'error'],
    'upload' => ['none', 'notok', 'error'],
    'props' => ['none', 'error'],
];

function faults(): array
{
    $raw = @file_get_contents(data_dir() . '/faults.json');
    $f = is_string($raw) ? json_decode($raw, true) : null;
    $f = is_array($f) ? $f : [];
    foreach (FAULT_CHOICES as $k => $choices) {
        if (!isset($f[$k]) || !in_array($f[$k], $choices, true)) {
            $f[$k] = 'none';
        }
    }
    $f['rate'] = max(256, (int)($f['rate'] ?? 4096));
    return $f;
}

function save_faults(array $f): void
{
    $path = data_dir() . '/faults.json';
    $tmp = $path . '.' . getmypid() . '.tmp';
    file_put_contents($tmp, json_encode($f));
    rename($tmp, $path);
}

// ---- request log ----------------------------------------------------------------------------------------------

function log_request(string $path): void
{
    query('INSERT INTO requests (method, path, query, cookies, user_agent, at) VALUES (?,?,?,?,?,?)', [
        $_SERVER['REQUEST_METHOD'] ?? '',
        $path,
        $_SERVER['QUERY_STRING'] ?? '',
        json_encode($_COOKIE, JSON_UNESCAPED_UNICODE | JSON_INVALID_UTF8_SUBSTITUTE),
        $_SERVER['HTTP_USER_AGENT'] ?? '',
        microtime(true),
    ]);
}

// ---- safe names -----------------------------------------------------------------------------------------------

/**
 * Table, item and type names and file names become folders and files under uploads/: only plain names pass.
 * Returns an error text for the user, or null when the name is acceptable.
 */
function unsafe_name_reason(string $what, string $value, bool $fileName = false): ?string
{
    if ($value === '') {
        return "falta el valor de {$what}";
    }
    if (strlen($value) > 200) {
        return "el valor de {$what} es demasiado largo";
    }
    $shown = preg_replace('/[\x00-\x1f\x7f]/', '?', $value);
    if (str_contains($value, '/') || str_contains($value, '\\') || str_contains($value, '..')) {
        return "el valor de {$what} no puede contener carpetas ni '..' ({$shown})";
    }
    $pattern = $fileName ? '/^[^\x00-\x1f\x7f:*?"<>|]+$/u' : '/^[A-Za-z0-9_.\-]+$/';
    if (!preg_match($pattern, $value) || str_starts_with($value, '.')) {
        return "el valor de {$what} no es un nombre válido ({$shown})";
    }
    return null;
}
