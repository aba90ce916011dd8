// Peer: every cell of sheet 0 as text through Apache POI's streaming (event)
// reader for packages: the package opened read-only, the shared strings read
// by ReadOnlySharedStringsTable, the sheet part parsed by SAX with the usual
// handler of that API (cell type, value text, shared-string lookup).
import java.io.InputStream;
import javax.xml.parsers.SAXParserFactory;
import org.apache.poi.openxml4j.opc.OPCPackage;
import org.apache.poi.openxml4j.opc.PackageAccess;
import org.apache.poi.xssf.eventusermodel.ReadOnlySharedStringsTable;
import org.apache.poi.xssf.eventusermodel.XSSFReader;
import org.xml.sax.Attributes;
import org.xml.sax.InputSource;
import org.xml.sax.XMLReader;
import org.xml.sax.helpers.DefaultHandler;

public class PoiStreamRead {
  static long cells = 0, chars = 0;

  @SuppressWarnings("deprecation")
  public static void main(String[] args) throws Exception {
    try (OPCPackage pkg = OPCPackage.open(args[0], PackageAccess.READ)) {
      final ReadOnlySharedStringsTable sst = new ReadOnlySharedStringsTable(pkg);
      XSSFReader reader = new XSSFReader(pkg);
      try (InputStream sheet = reader.getSheetsData().next()) {
        SAXParserFactory f = SAXParserFactory.newInstance();
        f.setNamespaceAware(true);
        XMLReader xr = f.newSAXParser().getXMLReader();
        xr.setContentHandler(new DefaultHandler() {
          final StringBuilder text = new StringBuilder();
          String type;
          boolean inValue;

          public void startElement(String uri, String local, String q, Attributes a) {
            if (local.equals("c")) {
              type = a.getValue("t");
            } else if (local.equals("v") || local.equals("t")) {
              inValue = true;
              text.setLength(0);
            }
          }

          public void endElement(String uri, String local, String q) {
            if (local.equals("v") || local.equals("t")) {
              inValue = false;
            } else if (local.equals("c")) {
              String value = "s".equals(type) ? sst.getEntryAt(Integer.parseInt(text.toString())) : text.toString();
              cells++;
              chars += value.length();
              text.setLength(0);
            }
          }

          public void characters(char[] ch, int start, int length) {
            if (inValue) text.append(ch, start, length);
          }
        });
        xr.parse(new InputSource(sheet));
      }
    }
    System.out.println("cells=" + cells + " chars=" + chars);
  }
}
