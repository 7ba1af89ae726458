import { Bot, Sparkle, Star, Wand, Zap, type LucideIcon } from 'lucide-react';
import { BrandMark } from '../../components/BrandMark';
import type { InlineActionIcon } from '../../settings/settings';

const GLYPHS: Record<Exclude<InlineActionIcon, 'kestrin'>, LucideIcon> = {
  wand: Wand,
  sparkle: Sparkle,
  lightning: Zap,
  star: Star,
  robot: Bot,
};

/** The glyph of an icon option, as the floating icon and the palette header draw it. */
export function IconGlyph({ icon, size = 18 }: { icon: InlineActionIcon; size?: number }) {
  if (icon === 'kestrin') return <BrandMark size={size} />;
  const Glyph = GLYPHS[icon];
  return <Glyph size={size} aria-hidden data-icon={icon} />;
}
