/** The footer's word count of a result: 0 for an empty result or one that starts with "Error:". */
export function resultWordCount(result: string): number {
  const trimmed = result.trim();
  if (trimmed === '' || trimmed.startsWith('Error:')) return 0;
  return trimmed.split(/\s+/u).length;
}
