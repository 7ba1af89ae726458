/** A built-in action's English label and instructions, and its default shortcut ("" for none). */
export interface BuiltinAction {
  id: string;
  label: string;
  instructions: string;
  shortcut: string;
}

/** The 13 built-in actions in catalogue order, with the English texts the settings default to. */
export const BuiltinActions: readonly BuiltinAction[] = [
  {
    id: 'fix_grammar',
    label: 'Rewrite',
    instructions:
      "Fix grammar, spelling, punctuation, and phrasing. Preserve the user's meaning. Return only the revised clipboard-ready text.",
    shortcut: 'Ctrl+1',
  },
  {
    id: 'expand',
    label: 'Expand',
    instructions:
      "Expand the text with useful detail while preserving the user's intent and voice. Return only the expanded text.",
    shortcut: 'Ctrl+2',
  },
  {
    id: 'summarize',
    label: 'Summarize',
    instructions:
      'Summarize the clipboard text into a concise, useful summary. Keep important names, dates, and decisions. Return only the summary.',
    shortcut: 'Ctrl+3',
  },
  {
    id: 'translate',
    label: 'Translate',
    instructions:
      'Translate the clipboard text into the configured target language. Preserve formatting where practical. Return only the translation.',
    shortcut: 'Ctrl+4',
  },
  {
    id: 'clarify',
    label: 'Clarify',
    instructions:
      'Rewrite the text so it is clearer and easier to understand. Preserve the meaning. Return only the clarified text.',
    shortcut: 'Ctrl+5',
  },
  {
    id: 'fact_check',
    label: 'Fact Check',
    instructions:
      'Review the text for factual claims that should be verified. Do not invent facts. Return concise notes listing claims, confidence, and what to check.',
    shortcut: 'Ctrl+6',
  },
  {
    id: 'structure',
    label: 'Structure',
    instructions:
      'Restructure the text with clear headings, bullets, and logical order. Preserve all important information. Return only the structured text.',
    shortcut: 'Ctrl+7',
  },
  {
    id: 'action_items',
    label: 'Action Items',
    instructions:
      'Extract concrete action items from the text. Include owners and deadlines when present. Return a concise checklist.',
    shortcut: 'Ctrl+8',
  },
  {
    id: 'shorten',
    label: 'Shorten',
    instructions: 'Shorten the text while preserving the core message and tone. Return only the shortened text.',
    shortcut: 'Ctrl+9',
  },
  {
    id: 'draft_reply',
    label: 'Draft Reply',
    instructions:
      'Draft a polished reply based on the clipboard context. Be helpful, direct, and appropriate to the tone. Return only the reply.',
    shortcut: 'Ctrl+0',
  },
  {
    id: 'extract_text',
    label: 'Extract Text',
    instructions: 'Extract visible text from the image clipboard item. Return only the extracted text.',
    shortcut: '',
  },
  {
    id: 'describe_image',
    label: 'Describe Image',
    instructions: 'Describe the image clipboard item clearly and concisely. Return only the description.',
    shortcut: '',
  },
  {
    id: 'summarize_screenshot',
    label: 'Summarize Screenshot',
    instructions:
      'Summarize the screenshot, focusing on visible UI, text, status, and likely user action needed. Return only the summary.',
    shortcut: '',
  },
];
