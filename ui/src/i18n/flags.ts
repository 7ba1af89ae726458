// Flag pictures of the interface languages, bundled as SVG text and shown as data: images
// (the build emits no files beyond the pinned ones).
import us from 'flag-icons/flags/4x3/us.svg?raw';
import nl from 'flag-icons/flags/4x3/nl.svg?raw';
import de from 'flag-icons/flags/4x3/de.svg?raw';
import cn from 'flag-icons/flags/4x3/cn.svg?raw';
import es from 'flag-icons/flags/4x3/es.svg?raw';
import pt from 'flag-icons/flags/4x3/pt.svg?raw';
import br from 'flag-icons/flags/4x3/br.svg?raw';
import ru from 'flag-icons/flags/4x3/ru.svg?raw';
import jp from 'flag-icons/flags/4x3/jp.svg?raw';
import fr from 'flag-icons/flags/4x3/fr.svg?raw';
import in_ from 'flag-icons/flags/4x3/in.svg?raw';
import kr from 'flag-icons/flags/4x3/kr.svg?raw';
import it from 'flag-icons/flags/4x3/it.svg?raw';
import tr from 'flag-icons/flags/4x3/tr.svg?raw';
import pl from 'flag-icons/flags/4x3/pl.svg?raw';
import id from 'flag-icons/flags/4x3/id.svg?raw';
import vn from 'flag-icons/flags/4x3/vn.svg?raw';
import th from 'flag-icons/flags/4x3/th.svg?raw';
import ua from 'flag-icons/flags/4x3/ua.svg?raw';
import sa from 'flag-icons/flags/4x3/sa.svg?raw';
import ir from 'flag-icons/flags/4x3/ir.svg?raw';

const SVG_BY_COUNTRY: Record<string, string> = {
  US: us, NL: nl, DE: de, CN: cn, ES: es, PT: pt, BR: br, RU: ru, JP: jp, FR: fr, IN: in_,
  KR: kr, IT: it, TR: tr, PL: pl, ID: id, VN: vn, TH: th, UA: ua, SA: sa, IR: ir,
};

/** The flag of a country (two upper-case letters) as an image address, or null when there is none. */
export function flagImageUrl(country: string): string | null {
  const svg = Object.hasOwn(SVG_BY_COUNTRY, country) ? SVG_BY_COUNTRY[country] : undefined;
  return svg ? `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}` : null;
}
