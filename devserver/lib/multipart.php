<?php
// multipart/form-data read from the raw body: PHP's own parser loses the order of the fields and ignores their
// Content-Transfer-Encoding, and the uploads send every field quoted-printable.
declare(strict_types=1);

final class MultipartError extends Exception
{
}

/** Value of a header parameter such as boundary="x" or name=x; null when absent. */
function header_param(string $header, string $name): ?string
{
    $re = '/(?:^|;)\s*' . preg_quote($name, '/') . '\s*=\s*(?:"((?:[^"\\\\]|\\\\.)*)"|([^;\s]*))/i';
    if (!preg_match($re, $header, $m)) {
        return null;
    }
    if (isset($m[2]) && $m[2] !== '') {
        return $m[2];
    }
    return preg_replace('/\\\\(.)/s', '$1', $m[1]);
}

/**
 * Parts in received order: ['name', 'filename' (null for a plain field), 'content_type', 'encoding', 'data'].
 * Field data is decoded by its transfer encoding and charset (to UTF-8); file data is kept as it came.
 */
function parse_multipart(string $contentType, string $body): array
{
    if (!preg_match('#^\s*multipart/form-data\b#i', $contentType)) {
        throw new MultipartError('el envío no es un formulario multipart/form-data');
    }
    $boundary = header_param($contentType, 'boundary');
    if ($boundary === null || $boundary === '' || strlen($boundary) > 200) {
        throw new MultipartError('el formulario no indica su separador (boundary)');
    }
    $delimiter = '--' . $boundary;
    $start = strpos($body, $delimiter);
    if ($start === false) {
        throw new MultipartError('el formulario no contiene ninguna parte');
    }
    $parts = [];
    $pos = $start + strlen($delimiter);
    while (true) {
        if (substr($body, $pos, 2) === '--') {
            break; // closing delimiter
        }
        // The rest of the delimiter line (transport padding, then CRLF).
        $eol = strpos($body, "\n", $pos);
        if ($eol === false) {
            throw new MultipartError('el formulario está cortado');
        }
        $pos = $eol + 1;
        $next = strpos($body, "\r\n" . $delimiter, $pos);
        $nextLen = 2;
        if ($next === false) {
            $next = strpos($body, "\n" . $delimiter, $pos);
            $nextLen = 1;
        }
        if ($next === false) {
            throw new MultipartError('el formulario está cortado (falta el separador final)');
        }
        $parts[] = parse_part(substr($body, $pos, $next - $pos));
        $pos = $next + $nextLen + strlen($delimiter);
        if ($pos > strlen($body)) {
            throw new MultipartError('el formulario está cortado');
        }
    }
    if (!$parts) {
        throw new MultipartError('el formulario no contiene ninguna parte');
    }
    return $parts;
}

function parse_part(string $raw): array
{
    $split = strpos($raw, "\r\n\r\n");
    $sepLen = 4;
    if ($split === false) {
        $split = strpos($raw, "\n\n");
        $sepLen = 2;
    }
    if ($split === false) {
        throw new MultipartError('una parte del formulario no tiene cabeceras');
    }
    $headers = [];
    // Folded header lines continue with blanks.
    $lines = preg_split('/\r?\n(?![ \t])/', substr($raw, 0, $split));
    foreach ($lines as $line) {
        $colon = strpos($line, ':');
        if ($colon === false) {
            continue;
        }
        $headers[strtolower(trim(substr($line, 0, $colon)))] = trim(preg_replace('/\r?\n[ \t]+/', ' ',
            substr($line, $colon + 1)));
    }
    $disposition = $headers['content-disposition'] ?? '';
    if (!preg_match('/^\s*form-data\b/i', $disposition)) {
        throw new MultipartError('una parte del formulario no es form-data');
    }
    $name = header_param($disposition, 'name');
    if ($name === null || $name === '') {
        throw new MultipartError('una parte del formulario no tiene nombre');
    }
    $filename = header_param($disposition, 'filename');
    $type = $headers['content-type'] ?? 'text/plain';
    $encoding = strtolower($headers['content-transfer-encoding'] ?? '');
    $data = decode_transfer(substr($raw, $split + $sepLen), $encoding);
    if ($filename === null) {
        $data = to_utf8($data, header_param($type, 'charset'));
    }
    return ['name' => $name, 'filename' => $filename, 'content_type' => $type, 'encoding' => $encoding,
        'data' => $data];
}

function decode_transfer(string $data, string $encoding): string
{
    switch ($encoding) {
        case 'quoted-printable':
            return quoted_printable_decode($data);
        case 'base64':
            $decoded = base64_decode(preg_replace('/\s+/', '', $data), true);
            if ($decoded === false) {
                throw new MultipartError('una parte en base64 no se puede decodificar');
            }
            return $decoded;
        case '':
        case '7bit':
        case '8bit':
        case 'binary':
            return $data;
        default:
            throw new MultipartError("codificación de transferencia desconocida: {$encoding}");
    }
}

function to_utf8(string $data, ?string $charset): string
{
    $charset = strtolower(trim((string)$charset));
    if ($charset === '' || $charset === 'utf-8' || $charset === 'utf8' || $charset === 'us-ascii') {
        return $data;
    }
    $converted = @iconv($charset, 'UTF-8', $data);
    if ($converted === false) {
        throw new MultipartError("juego de caracteres desconocido o texto inválido: {$charset}");
    }
    return $converted;
}
