// A fresh UUID version 4, lower-case and hyphenated: the `local_uuid` of every record the
// page makes. The service keeps one record per such id.
export function newLocalUuid(): string {
  return crypto.randomUUID();
}
